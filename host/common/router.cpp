/*
 * Turns a page's command request into a Call and hands it to its handler. route checks that the
 * caller has a window label and an address under the router's origin, splits the name, and parses
 * the body as JSON unless it is sent as application/octet-stream. dispatch looks application
 * commands up in their own table, while plugin commands must pass admits before the plugin lookup.
 * encode maps any Reply onto the status, kind and body the roads send.
 */
#include "router.h"

#include <cctype>

namespace webhost {

bool is_app_page(std::string_view origin, std::string_view address) {
  if (!address.starts_with(origin)) return false;
  return address.size() == origin.size() || address[origin.size()] == '/';
}

std::optional<CommandName> parse_command_name(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  // A name without the prefix is taken whole as an application command, even with a '|' in it.
  if (!name.starts_with(kPrefix)) return CommandName{{}, std::string(name)};
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // "plugin:fs|read" gives plugin "fs" and command "read"; "plugin:fs" has no bar and is
  // malformed.
  return CommandName{std::string(name.substr(kPrefix.size(), bar - kPrefix.size())), std::string(name.substr(bar + 1))};
}

void put_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value) {
  std::string key(name);
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Assignment rather than insertion, so a repeated header keeps its last value.
  headers[std::move(key)] = std::string(value);
}

Encoded encode(const Reply& reply) {
  Encoded e;
  switch (reply.kind) {
    case Reply::Kind::Bytes:
      e.kind = WireKind::Bytes;
      e.kind_name = "bytes";
      e.content_type = "application/octet-stream";
      e.bytes = reply.bytes;
      break;
    case Reply::Kind::Error:
      // Failures keep the "json" kind_name and content type; only status and kind change.
      e.status = 400;
      e.kind = WireKind::Error;
      e.text = json_text(reply.json);
      break;
    case Reply::Kind::Json:
      e.text = json_text(reply.json);
      break;
  }
  return e;
}

Router::Router(std::string origin, std::function<bool(const std::string&, const std::string&)> admits,
               std::shared_ptr<const AppCommands> app_commands, PluginLookup plugins)
    : origin_(std::move(origin)),
      admits_(std::move(admits)),
      app_commands_(std::move(app_commands)),
      plugins_(std::move(plugins)) {}

Router::PluginLookup Router::lookup_in(const std::vector<Plugin>& plugins) {
  // The vector is captured by reference. The first plugin with a matching name decides, and a
  // later one of the same name is never searched.
  return [&plugins](const std::string& plugin, const std::string& command) -> const CommandFn* {
    for (auto& p : plugins) {
      if (p.name() != plugin) continue;
      auto it = p.commands().find(command);
      return it == p.commands().end() ? nullptr : &it->second;
    }
    return nullptr;
  };
}

void Router::route(App& app, const Caller& caller, std::string_view name, std::map<std::string, std::string> headers,
                   Bytes body, Responder respond) const {
  // A caller without a label or from a foreign address ends here, before the name is parsed.
  if (caller.label.empty() || !is_app_page(origin_, caller.address)) return respond.fail(kNotAppPage);
  auto parsed = parse_command_name(name);
  if (!parsed) return respond.fail(not_found_message(std::string(name)));
  Call call;
  call.plugin = std::move(parsed->plugin);
  call.command = std::move(parsed->command);
  call.window = caller.label;
  call.origin = origin_;
  call.headers = std::move(headers);
  call.body = std::move(body);
  auto type = call.headers.find("content-type");
  // A prefix match, so "application/octet-stream; x=y" also counts as raw.
  call.raw = type != call.headers.end() && type->second.starts_with("application/octet-stream");
  if (!call.raw && !call.body.empty()) {
    // With exceptions off, bad JSON comes back marked discarded instead of throwing.
    call.args = Json::parse(call.body.begin(), call.body.end(), nullptr, false);
    if (call.args.is_discarded()) return respond.fail("The command's arguments aren't valid JSON.");
  }
  dispatch(app, call, std::move(respond));
}

void Router::dispatch(App& app, Call& call, Responder respond) const {
  if (call.plugin.empty()) {
    // The application's own commands carry their access class in their table.
    const AppCommands::Entry* entry = app_commands_ ? app_commands_->find(call.command) : nullptr;
    if (!entry) return respond.fail(not_found_message(call.command));
    switch (entry->access) {
      case AppCommands::Access::AnyWindow: break;
    }
    return entry->fn(app, call, std::move(respond));
  }
  const std::string full = call.full_name();
  // Admission runs before the lookup, so an unadmitted name is refused whether it exists or not;
  // without an admits function every plugin command passes.
  if (admits_ && !admits_(call.window, full)) return respond.fail("Command " + full + " not allowed by ACL");
  const CommandFn* fn = plugins_ ? plugins_(call.plugin, call.command) : nullptr;
  if (!fn) return respond.fail(not_found_message(full));
  (*fn)(app, call, std::move(respond));
}

}  // namespace webhost
