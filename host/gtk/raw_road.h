// The loopback road for byte replies and for raw bodies where the extension road is absent:
// WebKitGTK hands custom-scheme request bodies over in small pieces, a loopback HTTP
// connection does not. A libsoup server on 127.0.0.1 takes POSTs of commands; the page's
// token from the host's table alone says which window is calling, never the request. It
// runs on a thread of its own; calls are handed to the caller's handler there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "../common/page_tokens.h"
#include "webhost/ipc.h"

namespace webhost {

// What the server decided about a request before any command runs.
enum class RawVerdict { Call, Preflight, Refuse };

struct RawRequestFacts {
  std::string_view method;
  std::string_view remote;  // the peer's address
  std::string_view host;    // the Host header
  std::string_view origin;  // the Origin header
  std::string_view token;   // the X-Ipc-Token header
};

struct RawJudgement {
  RawVerdict verdict = RawVerdict::Refuse;
  std::optional<PageCaller> caller;  // with Call
};

// Pure: the checks of one request against the expected host ("127.0.0.1:<port>"), the
// application's origin and the token table.
RawJudgement judge_raw_request(const RawRequestFacts& facts, std::string_view expected_host,
                               std::string_view app_origin, const PageTokens& tokens);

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

  // Binds 127.0.0.1 on a free port and starts serving; `handler` runs on the road's thread.
  // `tokens` is the host's table, which must outlive the road.
  static Result<std::unique_ptr<RawRoad>> start(std::string app_origin, const PageTokens& tokens, Handler handler);
  ~RawRoad();

  // "http://127.0.0.1:<port>/ipc/"; a command's address is this plus its percent-encoded name.
  const std::string& base() const { return base_; }

  struct Impl;

 private:
  RawRoad() = default;
  std::unique_ptr<Impl> impl_;
  std::string base_;
};

}  // namespace webhost
