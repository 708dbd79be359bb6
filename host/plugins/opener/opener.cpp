#include "opener.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "child_process.h"

namespace webhost::plugins {

namespace {

const char* const kSchemes[] = {"http", "https", "mailto", "tel"};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Hands an address to the desktop: xdg-open from an argument list (never a shell).
Status launch(const std::string& uri) {
  if (gchar* xdg = g_find_program_in_path("xdg-open")) {
    std::string program = xdg;
    g_free(xdg);
    auto child = Child::spawn({program, {uri}, std::nullopt, false}, ChildSink{});
    if (!child) return child.error();
    return {};
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string m = err ? err->message : "no handler";
    g_clear_error(&err);
    return fail("Couldn't open " + uri + ": " + m + ".");
  }
  return {};
}

// Asks the file manager to select the item; opens its folder when no file manager answers.
Status reveal(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return fail("Couldn't show \"" + path + "\".");
  std::string item = uri;
  g_free(uri);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const gchar* items[] = {item.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  std::string target = folder_uri ? folder_uri : "";
  g_free(folder_uri);
  if (target.empty()) return fail("Couldn't show \"" + path + "\".");
  return launch(target);
}

}  // namespace

Result<std::string> check_url(const std::string& url, const std::vector<nlohmann::json>& scope) {
  auto refuse = [&] { return fail("This address can't be opened: " + url); };
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse();
  GError* err = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &err);
  if (!uri) {
    g_clear_error(&err);
    return refuse();
  }
  std::string scheme = lower(g_uri_get_scheme(uri));
  const char* host = g_uri_get_host(uri);
  bool web = scheme == "http" || scheme == "https";
  bool has_host = host && *host;
  g_uri_unref(uri);
  bool known = false;
  for (auto* s : kSchemes) known |= scheme == s;
  if (!known || (web && !has_host)) return refuse();
  for (auto& v : scope) {
    if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) continue;
    std::string pattern = v["url"];
    // Schemes are matched without regard to case.
    auto colon = url.find(':');
    std::string normalised = lower(url.substr(0, colon)) + url.substr(colon);
    if (wildcard_match(pattern, normalised)) return normalised;
  }
  return refuse();
}

const char* const kLinkClickScript = R"JS((function () {
  if (!window.__webhost || window.__webhostLinkClicks) return;
  Object.defineProperty(window, '__webhostLinkClicks', { value: true });
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') { a = path[i]; break; }
    }
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    fetch(window.__webhost.ipcBase + encodeURIComponent('plugin:opener|open_url'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ url: url.href }),
    }).catch(function () {});
  });
})();)JS";

Plugin opener(OpenerOptions options) {
  Plugin p("opener");
  if (options.link_clicks) p.js_init_script(kLinkClickScript);
  p.command("open_url", [options](App& app, Call& call, Responder respond) {
    auto url = args::string(call, "url");
    if (!url) return respond.fail(url.message());
    if (call.args.contains("with") && !call.args["with"].is_null())
      return respond.fail("Opening an address with a chosen program isn't supported.");
    auto scope = options.scope ? options.scope(call.window, call.full_name()) : std::vector<nlohmann::json>{};
    auto checked = check_url(*url, scope);
    if (!checked) return respond.fail(checked.message());
    app.spawn_blocking([target = *checked, respond] {
      auto s = launch(target);
      s ? respond.ok(nullptr) : respond.fail(s.message());
    });
  });
  p.command("reveal_item_in_dir", [](App& app, Call& call, Responder respond) {
    std::vector<std::string> paths;
    if (call.args.contains("paths") && call.args["paths"].is_array()) {
      for (auto& v : call.args["paths"])
        if (v.is_string()) paths.push_back(v);
    } else {
      auto path = args::string(call, "path");
      if (!path) return respond.fail(path.message());
      paths.push_back(*path);
    }
    if (paths.empty()) return respond.fail(invalid_args_message(call.command, "paths", "expected at least one path"));
    auto scope = FsScope::of(app);
    app.spawn_blocking([paths, scope, respond] {
      for (auto& p : paths) {
        // Only what the page may reach through the file system can be shown.
        auto checked = scope ? scope->scope.check(p, false) : Result<std::filesystem::path>(fail(forbidden_path_message(p)));
        if (!checked) return respond.fail(checked.message());
        struct stat st {};
        if (::lstat(checked->c_str(), &st) != 0) return respond.fail("\"" + p + "\" doesn't exist.");
        if (auto s = reveal(checked->string()); !s) return respond.fail(s.message());
      }
      respond.ok(nullptr);
    });
  });
  return p;
}

}  // namespace webhost::plugins
