// The extension road, the upload accelerator: a module loaded into WebKit's web processes
// (extension/web_extension.cpp) takes a page's bytes straight from its typed array and
// writes them to a Unix socket of the host. The socket lives in a private folder and a
// connection counts only once it has sent the secret the host started the extension with.
// Which page calls is told by the page's own token among the request's headers, which the
// host checks as on the loopback road; the web process names nothing. Each connection has
// a reader and a writer thread: answers are queued from any thread and never block it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "webhost/ipc.h"
#include "webhost/result.h"

namespace webhost {

class ExtRoad {
 public:
  struct Request {
    std::string command;
    std::map<std::string, std::string> headers;  // names in lower case
    Bytes body;
  };
  using Answer = std::function<void(Reply)>;  // callable once, from any thread, without waiting
  using Handler = std::function<void(Request, Answer)>;

  static Result<std::unique_ptr<ExtRoad>> start(Handler handler);
  ~ExtRoad();

  const std::string& folder() const { return dir_; }
  const std::string& socket_path() const { return path_; }
  const std::string& secret() const { return secret_; }
  // Connections still open (a closed one's threads are joined and its state let go).
  std::size_t open_connections() const;

  struct Impl;

 private:
  ExtRoad() = default;
  std::unique_ptr<Impl> impl_;
  std::string dir_, path_, secret_;
};

}  // namespace webhost
