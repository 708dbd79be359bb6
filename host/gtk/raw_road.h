// The host's one loopback HTTP server. It carries byte replies and raw bodies where the
// extension road is absent (WebKitGTK hands custom-scheme request bodies over in small
// pieces, a loopback HTTP connection does not), and media files with Range (the asset
// protocol). A libsoup server on 127.0.0.1 takes POSTs of commands at "/ipc/<name>" and
// requests for files at "/asset/<token>/<path>"; the page's token from the host's table
// alone says which page is asking, never the request. It runs on a thread of its own;
// calls are handed to the caller's handler there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "../common/road_checks.h"
#include "webhost/app.h"

namespace webhost {

class RawRoad {
 public:
  struct Request {
    PageCaller caller;
    std::string command;                         // the name as sent, decoded
    std::map<std::string, std::string> headers;  // names in lower case
    Bytes body;
  };
  using Answer = std::function<void(Reply)>;  // callable once, from any thread
  using Handler = std::function<void(Request, Answer)>;

  // Binds 127.0.0.1 on a free port and starts serving; `handler` and `files` run on the
  // road's thread (no `files`: no file is served). `tokens` is the host's table, which
  // must outlive the road.
  static Result<std::unique_ptr<RawRoad>> start(std::string app_origin, const PageTokens& tokens, Handler handler,
                                                FileAdmission files = {});
  ~RawRoad();

  // "http://127.0.0.1:<port>/ipc/"; a command's address is this plus its percent-encoded name.
  const std::string& base() const { return base_; }
  // "http://127.0.0.1:<port>/asset/<token>/": the page's media files are this plus their
  // percent-encoded absolute path.
  std::string asset_base(const std::string& token) const;

  struct Impl;

 private:
  RawRoad() = default;
  std::unique_ptr<Impl> impl_;
  std::string base_;
};

}  // namespace webhost
