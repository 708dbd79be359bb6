// The loopback road's checks of a request before anything runs, as pure functions, so they
// are tested and fuzzed without a server: who may call commands, and who may read files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "page_tokens.h"

namespace webhost {

// What the road decided about a command request.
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

// A command request against the expected host ("127.0.0.1:<port>"), the application's
// origin and the token table.
RawJudgement judge_raw_request(const RawRequestFacts& facts, std::string_view expected_host,
                               std::string_view app_origin, const PageTokens& tokens);

// What the road decided about a media file request.
struct AssetJudgement {
  enum class Verdict { Serve, Preflight, Refuse } verdict = Verdict::Refuse;
  int status = 403;   // with Refuse
  bool head = false;  // with Serve: headers only
  std::string path;   // with Serve: the absolute path asked for
  std::optional<PageCaller> caller;
};

// A request for "<token>/<percent-encoded absolute path>" (`rest`, the part of the path
// after the road's file prefix). From another peer or with another Host: 403; an unknown
// token 404; another method than GET/HEAD/OPTIONS 405; a name that isn't an absolute
// path 404.
AssetJudgement judge_asset_request(std::string_view method, std::string_view remote, std::string_view host,
                                   std::string_view rest, std::string_view expected_host, const PageTokens& tokens);

}  // namespace webhost
