/*
 * Checks addresses a page asks to open and hands those that pass to the desktop, through
 * `xdg-open` or GIO's default handler. Files are shown in the file manager over the session bus,
 * or by opening their folder when no file manager owns the bus name. An optional page script
 * catches ctrl- and shift-clicks and "_blank" link clicks and posts them to `open_url`. Both
 * commands do their launching on the blocking pool and reply from there.
 */
#include "opener.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "child_process.h"
#include "webhost/glib_ptr.h"

namespace webhost::plugins {

namespace {

// The only schemes `check_url` lets through.
const char* const kSchemes[] = {"http", "https", "mailto", "tel"};

std::string lower(std::string s) {
  // Lowercases byte by byte; the cast to unsigned char keeps bytes of 0x80 and above valid for
  // `tolower`.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Hands an address to the desktop: xdg-open from an argument list (never a shell).
Status launch(const std::string& uri) {
  if (GChars xdg{g_find_program_in_path("xdg-open")}) {
    // The address is a single argument, and success means only that the child started, not that a
    // handler accepted it.
    auto child = Child::spawn({xdg.get(), {uri}, std::nullopt, false}, ChildSink{});
    if (!child) return child.error();
    return {};
  }
  GErrorHolder err;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out()))
    return fail("Couldn't open " + uri + ": " + err.message("no handler") + ".");
  return {};
}

// Whether a D-Bus name has an owner now, without starting one.
bool has_owner(GDBusConnection* bus, const char* name) {
  // Any failure or timeout of this 3000 ms call leaves `reply` empty, so `owned` stays false.
  GVariantRef reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

}  // namespace

Status reveal_in_file_manager(const std::string& path) {
  // `g_filename_to_uri` fails for a relative path, so only absolute paths get past this step.
  GChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return fail("Couldn't show \"" + path + "\": it isn't a valid file name.");
  if (auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
      bus && has_owner(bus.get(), "org.freedesktop.FileManager1")) {
    const gchar* items[] = {uri.get(), nullptr};
    GVariantRef reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                  "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr));
    // A failed `ShowItems` call falls through to opening the folder.
    if (reply) return {};
  }
  // No file manager answers on the bus: its folder with the default handler.
  GChars folder(g_path_get_dirname(path.c_str()));
  GChars folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  GErrorHolder err;
  // When `folder_uri` fails, `err` stays unset and the default message is used.
  if (!folder_uri || !g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, err.out()))
    return fail("Couldn't show \"" + path + "\": " + err.message("it isn't a valid file name") + ".");
  return {};
}

Result<std::string> check_url(const std::string& url, const std::vector<nlohmann::json>& scope) {
  auto refuse = [&] { return fail("This address can't be opened: " + url); };
  // Spaces, control bytes and DEL are refused; bytes of 0x80 and above pass on to the parser.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse();
  GErrorHolder err;
  std::unique_ptr<GUri, ReleaseWith<g_uri_unref>> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, err.out()));
  if (!uri) return refuse();
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  const char* host = g_uri_get_host(uri.get());
  bool web = scheme == "http" || scheme == "https";
  bool has_host = host && *host;
  bool known = false;
  for (auto* s : kSchemes) known |= scheme == s;
  // http and https also need a non-empty host; mailto and tel are accepted without one.
  if (!known || (web && !has_host)) return refuse();
  // Entries that aren't objects with a string `url` are skipped; an empty scope refuses every
  // address.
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

// Registers once per page, only when the host bridge exists, behind a non-writable flag. It
// handles left clicks without meta or alt, takes the nearest link on the composed path so links in
// shadow trees count, and acts only on "_blank" or ctrl- or shift-clicks to the four schemes. It
// then cancels the default action and posts the address to `open_url`, ignoring fetch failures.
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
    // With no scope function the scope is empty, so `check_url` refuses everything.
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
    // When `paths` is an array, `path` is ignored and non-string elements are silently dropped; an
    // array with none left fails below.
    if (call.args.contains("paths") && call.args["paths"].is_array()) {
      for (auto& v : call.args["paths"])
        if (v.is_string()) paths.push_back(v);
    } else {
      auto path = args::string(call, "path");
      if (!path) return respond.fail(path.message());
      paths.push_back(*path);
    }
    if (paths.empty()) return respond.fail(invalid_args_message(call.command, "paths", "expected at least one path"));
    // With no `FsScope` managed, every path fails the check as forbidden.
    auto scope = FsScope::of(app);
    app.spawn_blocking([paths, scope, respond] {
      // Paths are handled in order; the first failure replies and stops, leaving earlier ones
      // already shown.
      for (auto& p : paths) {
        // Only what the page may reach through the file system can be shown.
        auto checked = scope ? scope->scope.check(p, false) : Result<std::filesystem::path>(fail(forbidden_path_message(p)));
        if (!checked) return respond.fail(checked.message());
        struct stat st {};
        // `lstat` means a dangling link still counts as existing.
        if (::lstat(checked->c_str(), &st) != 0) return respond.fail("\"" + p + "\" doesn't exist.");
        if (auto s = reveal_in_file_manager(checked->string()); !s) return respond.fail(s.message());
      }
      respond.ok(nullptr);
    });
  });
  return p;
}

}  // namespace webhost::plugins
