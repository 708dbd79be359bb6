// The extension road for raw command bodies: a module loaded into WebKit's web processes
// (extension/web_extension.cpp) takes a page's bytes straight from its typed array and
// writes them to a Unix socket of the host. The socket lives in a private folder and a
// connection counts only once it has sent the secret the host started the extension with.
// Each request carries the id of the web page it came from; the host alone maps that id
// to a window. Reads run on a thread per web process; calls go to the handler there.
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
    std::uint64_t page_id = 0;
    std::string command;
    std::map<std::string, std::string> headers;  // names in lower case
    Bytes body;
  };
  using Answer = std::function<void(Reply)>;  // callable once, from any thread
  using Handler = std::function<void(Request, Answer)>;

  static Result<std::unique_ptr<ExtRoad>> start(Handler handler);
  ~ExtRoad();

  const std::string& folder() const { return dir_; }
  const std::string& socket_path() const { return path_; }
  const std::string& secret() const { return secret_; }

  struct Impl;

 private:
  ExtRoad() = default;
  std::unique_ptr<Impl> impl_;
  std::string dir_, path_, secret_;
};

}  // namespace webhost
