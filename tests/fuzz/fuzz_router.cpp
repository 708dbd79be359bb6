// Any request as the host's router and loopback road get it. The first byte picks the
// caller; the rest reads like an HTTP request: the command name on the first line, then
// "name: value" headers up to an empty line, then the body. A token written as "$" stands
// for the live page's token. Checks: nothing crashes or throws; every request gets exactly
// one answer; only the app's pages reach a command, and only the windows admission lets
// in; names, header names and bodies reach the command as the router promises; every
// answer encodes to valid JSON or bytes; the road's checks let a request in only with a
// live token from the loopback peer, the road's own Host and (for commands) the app origin.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "page_tokens.h"
#include "road_checks.h"
#include "router.h"
#include "test_app.h"

using namespace webhost;

namespace {

constexpr std::string_view kOrigin = "app://localhost";
constexpr std::string_view kHost = "127.0.0.1:5000";

void check(bool ok) {
  if (!ok) std::abort();
}

struct Seen {
  bool ran = false;
  Call call;
};

struct World {
  testing::TestApp app;
  std::vector<Plugin> plugins;
  std::unique_ptr<Router> router;
  PageTokens tokens;
  std::string token;
  Seen seen;

  World() {
    Plugin echo("echo");
    auto record = [this](App&, Call& call, Responder respond) {
      seen.ran = true;
      seen.call = call;
      if (call.raw) return respond(Reply::raw(call.body));
      respond.ok({{"args", call.args}, {"window", call.window}});
    };
    echo.command("json", record).command("open", record);
    plugins.push_back(std::move(echo));
    auto admits = [](const std::string& window, const std::string& command) {
      return window == "main" || command == "plugin:echo|open";
    };
    auto commands = std::make_shared<const AppCommands>(AppCommands().any_window({{"ping", record}}));
    router = std::make_unique<Router>(std::string(kOrigin), admits, commands, Router::lookup_in(plugins));
    token = *tokens.mint("main", 1);
  }
};

World& world() {
  static World w;
  return w;
}

std::string_view line(std::string_view& text) {
  auto end = text.find('\n');
  std::string_view out = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return out;
}

std::string live(World& w, std::string_view v) { return v == "$" ? w.token : std::string(v); }

void judges(World& w, std::string_view name, const std::map<std::string, std::string>& headers) {
  auto header = [&](const char* k) {
    auto it = headers.find(k);
    return it == headers.end() ? std::string() : it->second;
  };
  std::string method = headers.contains(":method") ? header(":method") : "POST";
  std::string remote = headers.contains(":remote") ? header(":remote") : "127.0.0.1";
  std::string host = header("host"), origin = header("origin"), token = live(w, header("x-ipc-token"));
  RawJudgement raw = judge_raw_request({method, remote, host, origin, token}, kHost, kOrigin, w.tokens);
  bool trusted = remote == "127.0.0.1" && host == kHost;
  if (raw.verdict != RawVerdict::Refuse) check(trusted && origin == kOrigin);
  if (raw.verdict == RawVerdict::Call) check(method == "POST" && token == w.token && raw.caller->label == "main");

  std::string rest(name);
  if (rest.starts_with("$")) rest = w.token + rest.substr(1);
  AssetJudgement asset = judge_asset_request(method, remote, host, rest, kHost, w.tokens);
  if (asset.verdict != AssetJudgement::Verdict::Refuse) check(trusted);
  if (asset.verdict == AssetJudgement::Verdict::Serve) {
    check(rest.starts_with(w.token + "/") && asset.caller && asset.caller->label == "main");
    check(!asset.path.empty() && asset.path[0] == '/' && asset.path.find('\0') == std::string::npos);
    check(method == "GET" || method == "HEAD");
  } else if (asset.verdict == AssetJudgement::Verdict::Refuse) {
    check(asset.status == 403 || asset.status == 404 || asset.status == 405);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  static const Caller kCallers[] = {
      {"main", 1, "app://localhost/index.html"},
      {"splash", 1, "app://localhost/splash.html"},
      {"main", 1, "https://example.com/"},
      {"", 0, ""},
  };
  const Caller& caller = kCallers[data[0] % 4];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view name = line(text);
  std::map<std::string, std::string> headers;
  while (!text.empty()) {
    std::string_view h = line(text);
    if (h.empty()) break;
    auto colon = h.find(':', 1);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    put_header(headers, h.substr(0, colon), value);
  }
  for (auto& [k, v] : headers)
    for (char c : k) check(!(c >= 'A' && c <= 'Z'));
  judges(w, name, headers);

  w.seen = Seen{};
  int answers = 0;
  Reply reply;
  bool raw_body = headers.contains("content-type") && headers["content-type"].starts_with("application/octet-stream");
  w.router->route(w.app, caller, name, headers, Bytes(text.begin(), text.end()), Responder([&](Reply r) {
                    ++answers;
                    reply = std::move(r);
                  }));
  check(answers == 1);

  bool ours = !caller.label.empty() && is_app_page(kOrigin, caller.address);
  if (!ours) check(!w.seen.ran && reply.is_error() && reply.json == kNotAppPage);
  auto parsed = parse_command_name(name);
  if (parsed && !parsed->plugin.empty()) check("plugin:" + parsed->plugin + "|" + parsed->command == name);
  if (w.seen.ran) {
    const Call& call = w.seen.call;
    check(ours && parsed && call.window == caller.label && call.full_name() == name);
    check(call.full_name() == "ping" || call.full_name() == "plugin:echo|open" || caller.label == "main");
    check(call.raw == raw_body && call.headers == headers);
    check(Bytes(text.begin(), text.end()) == call.body);
    if (call.raw || text.empty()) check(call.args == Json::object());
    else check(call.args == Json::parse(text.begin(), text.end()));
  }
  Encoded e = encode(reply);
  check(e.status == (reply.is_error() ? 400 : 200));
  if (e.kind != WireKind::Bytes) check(!Json::parse(e.text, nullptr, false).is_discarded());
  else check(e.body().size() == reply.bytes.size());
  return 0;
}
