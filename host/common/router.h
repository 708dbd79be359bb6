// The one way into commands from a page, whatever road the request came by, and the one
// wire form of a reply. A road only establishes who is calling (from the webview or the
// page's token, never from the request) and carries bytes; everything else is here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "webhost/app.h"

namespace webhost {

// The calling page as its road knows it. An empty label: no window of this application.
struct Caller {
  std::string label;
  std::uint64_t generation = 0;  // the window's page load
  std::string address;           // the page's address
};

// What every road answers a caller that is not one of the application's pages.
inline constexpr const char* kNotAppPage = "Commands can only be called from the application's own pages.";

// Whether `address` is a page of the application's origin ("app://localhost").
bool is_app_page(std::string_view origin, std::string_view address);

struct CommandName {
  std::string plugin;   // empty for the application's own commands
  std::string command;
};
// "plugin:<name>|<command>" or an application command; nothing when malformed.
std::optional<CommandName> parse_command_name(std::string_view name);

// Request headers by lower-case name; a later duplicate wins.
void put_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value);

// A reply's kind on every wire: the numbers are the extension road's, the names the
// HTTP roads' X-Ipc-Kind.
enum class WireKind : std::uint32_t { Json = 0, Error = 1, Bytes = 2 };

struct Encoded {
  int status = 200;  // 400 for failures
  WireKind kind = WireKind::Json;
  const char* kind_name = "json";  // "json" or "bytes"
  const char* content_type = "application/json";
  std::string text;                     // the JSON text of values and failures
  std::span<const std::uint8_t> bytes;  // byte replies: the reply's own bytes, not copied

  std::span<const std::uint8_t> body() const {
    return kind == WireKind::Bytes ? bytes : std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
};
// The reply must outlive the result when it holds bytes.
Encoded encode(const Reply& reply);

class Router {
 public:
  using PluginLookup = std::function<const CommandFn*(const std::string& plugin, const std::string& command)>;

  Router(std::string origin, std::function<bool(const std::string&, const std::string&)> admits,
         std::shared_ptr<const AppCommands> app_commands, PluginLookup plugins);
  // The lookup of a host's registered plugins (which must outlive the router).
  static PluginLookup lookup_in(const std::vector<Plugin>& plugins);

  // A request from a page: is the caller one of the app's pages, the name, the arguments
  // (JSON unless the body is sent as application/octet-stream), admission, dispatch.
  void route(App& app, const Caller& caller, std::string_view name, std::map<std::string, std::string> headers,
             Bytes body, Responder respond) const;
  // A call already read: admission and dispatch.
  void dispatch(App& app, Call& call, Responder respond) const;

  const std::string& origin() const { return origin_; }

 private:
  std::string origin_;
  std::function<bool(const std::string&, const std::string&)> admits_;
  std::shared_ptr<const AppCommands> app_commands_;
  PluginLookup plugins_;
};

}  // namespace webhost
