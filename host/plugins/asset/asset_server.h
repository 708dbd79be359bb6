// The asset protocol: a loopback HTTP server that hands local files inside a path scope to
// pages (media elements can't play from a custom scheme in WebKitGTK). It listens on
// 127.0.0.1 only, every path starts with an unguessable token, and Range requests are
// answered with 206 so media can seek. It runs on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scope.h"
#include "webhost/app.h"

namespace webhost::plugins {

class AssetServer {
 public:
  // Binds 127.0.0.1 on a free port and makes the token; serving starts with `start`.
  static Result<std::shared_ptr<AssetServer>> bind();
  ~AssetServer();

  // "http://127.0.0.1:<port>/<token>/"; a file's address is this followed by its
  // absolute path, percent-encoded as one segment (encodeURIComponent).
  const std::string& base_url() const { return base_; }
  std::string url_for(const std::string& absolute_path) const;

  // Serves files the scope admits; `allow_origin` goes into Access-Control-Allow-Origin.
  Status start(std::shared_ptr<const PathScope> scope, std::string allow_origin);
  void stop();

  struct Impl;

 private:
  AssetServer() = default;
  std::unique_ptr<Impl> impl_;
  std::string base_;
};

// A content type for a file name, by its extension.
const char* content_type_for(const std::string& name);

// Plugin "asset": no commands; the page reads the base address from
// `window.__webhostAssets.base`. Serves the configuration's asset scope.
Plugin asset_protocol();

}  // namespace webhost::plugins
