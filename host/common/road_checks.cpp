/*
 * Decides whether a loopback request may call a command or read a file, from the peer address,
 * Host, Origin, method and the page token in PageTokens. An accepted request carries the
 * PageCaller its token was issued to.
 */
#include "road_checks.h"

#include "webhost/webfiles.h"

namespace webhost {

RawJudgement judge_raw_request(const RawRequestFacts& f, std::string_view expected_host, std::string_view app_origin,
                               const PageTokens& tokens) {
  RawJudgement refuse{};
  // These match before the method is looked at, so even a preflight from elsewhere is refused.
  if (f.remote != "127.0.0.1" || f.host != expected_host || f.origin != app_origin) return refuse;
  // A preflight needs no token; the POST after it is checked.
  if (f.method == "OPTIONS") return {RawVerdict::Preflight, std::nullopt};
  if (f.method != "POST" || f.token.empty()) return refuse;
  auto caller = tokens.find(f.token);
  if (!caller) return refuse;
  return {RawVerdict::Call, std::move(caller)};
}

AssetJudgement judge_asset_request(std::string_view method, std::string_view remote, std::string_view host,
                                   std::string_view rest, std::string_view expected_host, const PageTokens& tokens) {
  using V = AssetJudgement::Verdict;
  AssetJudgement j;
  if (remote != "127.0.0.1" || host != expected_host) return j;
  if (method == "OPTIONS") {  // the page's preflight for a Range request
    j.verdict = V::Preflight;
    return j;
  }
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) {
    j.status = 404;
    return j;
  }
  // The first segment is the token: "abc/%2Fhome%2Fa.mp4" looks up "abc".
  j.caller = tokens.find(rest.substr(0, slash));
  if (!j.caller) {
    j.status = 404;
    return j;
  }
  j.head = method == "HEAD";
  // The token is checked first, so a bad method with an unknown token still gets 404.
  if (!j.head && method != "GET") {
    j.status = 405;
    return j;
  }
  std::string path = percent_decode(rest.substr(slash + 1));
  // Decoding can produce NUL bytes from %00, which end the request here.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    j.status = 404;
    return j;
  }
  j.verdict = V::Serve;
  j.path = std::move(path);
  return j;
}

}  // namespace webhost
