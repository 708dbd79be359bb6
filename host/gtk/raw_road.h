// The loopback road for raw command bodies and byte replies: WebKitGTK hands custom-scheme
// request bodies over in small pieces, a loopback HTTP connection does not. A libsoup server
// on 127.0.0.1 takes POSTs of commands; each page load gets its own unguessable token, and
// the token alone says which window is calling, never the request. It runs on a thread of
// its own; calls are handed to the caller's handler there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "webhost/ipc.h"

namespace webhost {

// 32 random bytes as hex, for secrets handed to pages and helper processes.
std::string random_token();
// Equality in time that does not depend on where the texts differ.
bool same_text(std::string_view a, std::string_view b);

// The page a token was handed to: its window and that window's page load.
struct RawCaller {
  std::string label;
  std::uint64_t generation = 0;
};

// Tokens by page. A page keeps one token; a new page load or a closed window ends it.
class RawTokens {
 public:
  std::string mint(const std::string& label, std::uint64_t generation);
  void revoke(const std::string& label);
  std::optional<RawCaller> find(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, RawCaller, std::less<>> by_token_;
};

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
  std::optional<RawCaller> caller;  // with Call
};

// Pure: the checks of one request against the expected host ("127.0.0.1:<port>"), the
// application's origin and the token table.
RawJudgement judge_raw_request(const RawRequestFacts& facts, std::string_view expected_host,
                               std::string_view app_origin, const RawTokens& tokens);

class RawRoad {
 public:
  struct Request {
    RawCaller caller;
    std::string command;                         // the name as sent, decoded
    std::map<std::string, std::string> headers;  // names in lower case
    Bytes body;
  };
  using Answer = std::function<void(Reply)>;  // callable once, from any thread
  using Handler = std::function<void(Request, Answer)>;

  // Binds 127.0.0.1 on a free port and starts serving; `handler` runs on the road's thread.
  static Result<std::unique_ptr<RawRoad>> start(std::string app_origin, Handler handler);
  ~RawRoad();

  // "http://127.0.0.1:<port>/ipc/"; a command's address is this plus its percent-encoded name.
  const std::string& base() const { return base_; }
  RawTokens& tokens() { return tokens_; }

  struct Impl;

 private:
  RawRoad() = default;
  std::unique_ptr<Impl> impl_;
  std::string base_;
  RawTokens tokens_;
};

}  // namespace webhost
