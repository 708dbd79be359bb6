/*
 * Builds a fixed table of plugin manifests and two window capabilities, then resolves them into
 * the admission table. Each manifest gives its commands allow and deny permissions and named sets
 * of those permissions. Resolution expands each capability entry through nested set references. A
 * permission with commands becomes per-command admission entries for that window, with an optional
 * scope number. A permission with no commands adds its values to a per-plugin global scope. The
 * accessors build their data lazily through function-local statics, and every lookup goes through
 * `resolved()`, which builds from `manifests()` and `capabilities()`.
 */
#include "capabilities.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

namespace quorvel::acl {

namespace {

using Commands = std::vector<std::string>;

// Maps command names to permission-id form, e.g. "read_text_file" becomes "read-text-file", as
// used in references like "fs:allow-read-text-file".
std::string kebab(const std::string& command) {
  std::string out = command;
  for (auto& c : out)
    if (c == '_') c = '-';
  return out;
}

// A manifest whose every command has "allow-…" and "deny-…" and whose default set lists
// the allow permissions, in order.
Manifest plain(const std::string& key, const Commands& commands, const Commands& defaults) {
  Manifest m{key, {}, {}};
  for (auto& c : commands) {
    // Each command yields a pair of permissions with no scope: "allow-x" admits it and "deny-x"
    // denies it.
    m.permissions.push_back({"allow-" + kebab(c), {c}, {}, {}});
    m.permissions.push_back({"deny-" + kebab(c), {}, {c}, {}});
  }
  // The default set is always pushed as sets[0], even when empty (as for fs). Code that appends to
  // sets[0] relies on this.
  PermissionSet def{"default", {}};
  for (auto& c : defaults) def.members.push_back("allow-" + kebab(c));
  m.sets.push_back(def);
  return m;
}

// Returns the manifest so calls can be chained.
Manifest& add_permission(Manifest& m, Permission p) {
  m.permissions.push_back(std::move(p));
  return m;
}

// The host's core parts: what each part's default set grants, then the commands that
// need a permission of their own.
const Commands kAppDefault = {"version", "name", "host_version", "identifier", "app_show", "app_hide",
                              "fetch_data_store_identifiers", "remove_data_store", "default_window_icon",
                              "set_app_theme", "set_dock_visibility"};
const Commands kEventDefault = {"listen", "unlisten", "emit", "emit_to"};
const Commands kImageDefault = {"new", "from_bytes", "from_path", "rgba", "size"};
const Commands kMenuDefault = {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                               "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                               "set_text", "is_enabled", "set_enabled", "set_accelerator",
                               "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
                               "set_checked", "set_icon"};
const Commands kPathDefault = {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                               "basename", "is_absolute"};
const Commands kResourcesDefault = {"close"};
const Commands kTrayDefault = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                               "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                               "set_show_menu_on_left_click"};
const Commands kWebviewDefault = {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
const Commands kWindowDefault = {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                                 "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
                                 "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                                 "is_visible", "is_enabled", "is_always_on_top", "title", "current_monitor",
                                 "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
                                 "theme", "internal_toggle_maximize"};
// These commands get allow and deny permissions but stay out of the default set, so a capability
// must name each one, as "main" does with allow-close.
const Commands kWindowMore = {"create", "hide", "close", "destroy", "show", "set_focus", "set_title", "set_fullscreen",
                              "set_fullscreen_on_monitor", "set_always_on_top", "set_content_protected", "maximize",
                              "minimize", "unminimize", "set_size", "set_position"};
const Commands kWebviewMore = {"create_webview_window", "set_webview_zoom", "create_webview"};

// Takes `a` by value and appends `b`, leaving both named lists unchanged.
Commands join(Commands a, const Commands& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Manifest> build_manifests() {
  std::vector<Manifest> ms;
  // Core parts.
  ms.push_back(plain("core:app", kAppDefault, kAppDefault));
  ms.push_back(plain("core:event", kEventDefault, kEventDefault));
  ms.push_back(plain("core:image", kImageDefault, kImageDefault));
  ms.push_back(plain("core:menu", kMenuDefault, kMenuDefault));
  ms.push_back(plain("core:path", kPathDefault, kPathDefault));
  ms.push_back(plain("core:resources", kResourcesDefault, kResourcesDefault));
  ms.push_back(plain("core:tray", kTrayDefault, kTrayDefault));
  ms.push_back(plain("core:webview", join(kWebviewDefault, kWebviewMore), kWebviewDefault));
  ms.push_back(plain("core:window", join(kWindowDefault, kWindowMore), kWindowDefault));
  // This manifest has no permissions, only a default set. Every member is a "<key>:<id>"
  // reference, so resolution goes through split_ref for each.
  ms.push_back(Manifest{"core", {}, {{"default", {"core:path:default", "core:event:default", "core:window:default",
                                                  "core:webview:default", "core:app:default", "core:image:default",
                                                  "core:resources:default", "core:menu:default", "core:tray:default"}}}});
  // Companion plugins of the host.
  ms.push_back(plain("deep-link", {"get_current", "register", "unregister", "is_registered"}, {"get_current"}));
  ms.push_back(plain("dialog", {"open", "save", "message", "ask", "confirm"}, {"open", "save", "message", "ask", "confirm"}));
  {
    // An empty default list leaves fs's default set empty, so every fs command must be granted one
    // by one.
    Manifest fs = plain("fs", {"copy_file", "exists", "mkdir", "open", "read", "read_dir", "read_file",
                               "read_text_file", "read_text_file_lines", "remove", "rename", "seek", "stat", "lstat",
                               "fstat", "truncate", "ftruncate", "write", "write_file", "write_text_file", "watch",
                               "unwatch", "size"},
                        {});
    // Writing a whole file opens it and writes through a handle.
    for (auto& p : fs.permissions)
      if (p.id == "allow-write-file") p.allow = {"write_file", "open", "write"};
    // Having neither allow nor deny, "scope" admits no command. When referenced, its values and
    // the entry's extra go into the fs global scope.
    add_permission(fs, {"scope", {}, {}, {}});
    ms.push_back(fs);
  }
  {
    Manifest opener = plain("opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
    // With no commands listed, these four URL patterns land in the opener global scope rather than
    // in a command scope.
    add_permission(opener, {"allow-default-urls", {}, {},
                            {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}});
    // sets[0] is the default set built by plain, so the URL patterns join what "opener:default"
    // grants.
    opener.sets[0].members.push_back("allow-default-urls");
    ms.push_back(opener);
  }
  ms.push_back(plain("process", {"exit", "restart"}, {"exit", "restart"}));
  // The shell default set grants only kill; execute and spawn must be named with a scope, as
  // "main" does with the sidecar.
  ms.push_back(plain("shell", {"execute", "spawn", "stdin_write", "kill", "open"}, {"kill"}));
  ms.push_back(plain("updater", {"check", "download", "install", "download_and_install"},
                     {"check", "download", "install", "download_and_install"}));
  // The application's own plugins.
  Commands speech = {"is_available", "engines", "input_devices", "start", "stop", "set_hints",
                     "transcription_scratch_path", "transcribe_file", "cancel_transcription"};
  Commands media = {"export_recording_to_mp4", "save_to_gallery", "share", "keep_working", "hold_orientation"};
  Commands screen = {"is_available", "pick", "snapshot", "start", "stop", "release", "bubble_allowed",
                     "allow_bubble", "registerListener", "remove_listener"};
  Commands sign_in = {"start", "apple"};
  // The application's own plugins grant every command through their default sets.
  ms.push_back(plain("speech", speech, speech));
  ms.push_back(plain("media", media, media));
  ms.push_back(plain("screen", screen, screen));
  ms.push_back(plain("sign-in", sign_in, sign_in));
  return ms;
}

Json path(const std::string& p) { return Json{{"path", p}}; }

std::vector<Capability> build_capabilities() {
  // Extra scope for shell execute and spawn. Each of those two entries gets its own command-scope
  // number holding this one value.
  const Json sidecar = {{"name", "bin/quorvel-ffmpeg"}, {"sidecar", true}, {"args", true}};
  Capability main{"main",
                  {{"core:default"},
                   {"core:window:allow-close"},
                   {"core:window:allow-set-focus"},
                   {"core:window:allow-show"},
                   {"core:window:allow-destroy"},
                   {"core:window:allow-set-always-on-top"},
                   {"core:window:allow-set-content-protected"},
                   {"core:window:allow-set-title"},
                   {"core:webview:allow-create-webview-window"},
                   {"core:webview:allow-set-webview-zoom"},
                   {"deep-link:default"},
                   {"dialog:allow-open"},
                   {"dialog:allow-save"},
                   {"fs:allow-copy-file"},
                   {"fs:allow-exists"},
                   {"fs:allow-mkdir"},
                   {"fs:allow-open"},
                   {"fs:allow-read"},
                   {"fs:allow-read-dir"},
                   {"fs:allow-read-file"},
                   {"fs:allow-read-text-file"},
                   {"fs:allow-remove"},
                   {"fs:allow-rename"},
                   {"fs:allow-seek"},
                   {"fs:allow-stat"},
                   {"fs:allow-write"},
                   {"fs:allow-write-file"},
                   {"fs:allow-write-text-file"},
                   {"fs:scope",
                    {path("$APPDATA/library"), path("$APPDATA/library/**"), path("$APPDATA/library/**/.*"),
                     path("$APPCACHE/previews"), path("$APPCACHE/previews/**"), path("$APPCACHE/shared"),
                     path("$APPCACHE/shared/**"), path("$APPCACHE/sound-preview"), path("$APPCACHE/sound-preview/**")}},
                   {"media:default"},
                   {"opener:allow-open-url", {{{"url", "x-apple.systempreferences:*"}}, {{"url", "ms-settings:*"}}}},
                   {"opener:allow-reveal-item-in-dir"},
                   {"opener:allow-default-urls"},
                   {"process:allow-restart"},
                   {"screen:default"},
                   {"shell:allow-execute", {sidecar}},
                   {"shell:allow-spawn", {sidecar}},
                   {"shell:allow-kill"},
                   {"speech:default"},
                   {"updater:default"}}};
  // Narrower than main: fewer window and fs commands, and the fs scope covers only the library
  // paths.
  Capability prompter{"prompter",
                      {{"core:default"},
                       {"core:window:allow-close"},
                       {"core:window:allow-set-focus"},
                       {"core:window:allow-show"},
                       {"core:window:allow-set-fullscreen"},
                       {"core:window:allow-set-fullscreen-on-monitor"},
                       {"fs:allow-exists"},
                       {"fs:allow-mkdir"},
                       {"fs:allow-open"},
                       {"fs:allow-read-dir"},
                       {"fs:allow-read-file"},
                       {"fs:allow-read-text-file"},
                       {"fs:allow-stat"},
                       {"fs:allow-write"},
                       {"fs:allow-write-file"},
                       {"fs:allow-write-text-file"},
                       {"fs:scope", {path("$APPDATA/library"), path("$APPDATA/library/**")}},
                       {"media:default"},
                       {"speech:default"}}};
  return {main, prompter};
}

// Used only for data errors in the fixed tables, so it ends the process instead of returning.
[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "capabilities: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// Drops a leading "core:" only: ("core:window", "close") gives "plugin:window|close", and ("fs",
// "read") gives "plugin:fs|read".
std::string command_key(const std::string& plugin_key, const std::string& command) {
  std::string plugin = plugin_key.starts_with("core:") ? plugin_key.substr(5) : plugin_key;
  return "plugin:" + plugin + "|" + command;
}

// Consults only the admitted map. An entry for the command under another window does not count,
// and denied entries play no part here.
bool Resolved::admits(const std::string& window, const std::string& command) const {
  auto it = admitted.find(command);
  if (it == admitted.end()) return false;
  for (auto& e : it->second)
    if (e.window == window) return true;
  return false;
}

std::vector<Json> Resolved::scope_values(const std::string& window, const std::string& command) const {
  std::vector<Json> out;
  if (command.starts_with("plugin:")) {
    // "plugin:fs|read_file" gives "fs". Both "fs" and "core:fs" are tried, because global scopes
    // are keyed by manifest key, which may carry the core prefix.
    std::string plugin = command.substr(7, command.find('|') - 7);
    for (auto& key : {plugin, "core:" + plugin}) {
      auto g = global_scopes.find(key);
      if (g != global_scopes.end()) out.insert(out.end(), g->second.begin(), g->second.end());
    }
  }
  auto it = admitted.find(command);
  if (it == admitted.end()) return out;
  for (auto& e : it->second) {
    if (e.window != window || !e.scope) continue;
    // Every scope number in an entry was stored in command_scopes when resolved, so at() finds it
    // for tables built by resolve.
    auto& values = command_scopes.at(*e.scope);
    out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

Resolved resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities) {
  std::map<std::string, const Manifest*> by_key;
  // Holds pointers into `manifests`, which are used only during this call. A repeated key would
  // keep the last manifest.
  for (auto& m : manifests) by_key[m.key] = &m;
  // "<key>:<id>" splits at the last ':' (keys such as "core:window" hold one themselves).
  auto split_ref = [](const std::string& ref) {
    // Splitting at the last colon gives "core:window:allow-show" as ("core:window", "allow-show").
    auto colon = ref.rfind(':');
    if (colon == std::string::npos) broken("reference without a plugin key: " + ref);
    return std::pair{ref.substr(0, colon), ref.substr(colon + 1)};
  };
  Resolved out;
  // Shared across all capabilities, so scope numbers are unique over both windows and start at 1.
  int next_scope = 1;
  for (auto& cap : capabilities) {
    // A std::function lets the lambda call itself. It is rebuilt per capability to capture that
    // capability's window.
    std::function<void(const std::string&, const std::string&, const std::vector<Json>&, int)> expand;
    expand = [&](const std::string& key, const std::string& id, const std::vector<Json>& extra, int depth) {
      // The depth limit turns a set that reaches itself, directly or through others, into an abort
      // instead of endless recursion.
      if (depth > 16) broken("permission sets nest too deeply at " + key + ":" + id);
      auto mit = by_key.find(key);
      if (mit == by_key.end()) broken("unknown plugin key " + key);
      const Manifest& m = *mit->second;
      // Sets are searched before permissions, so a set and a permission sharing an id resolve to
      // the set.
      for (auto& set : m.sets) {
        if (set.id != id) continue;
        for (auto& member : set.members) {
          // A member without a colon names another set or permission in the same manifest.
          if (member.find(':') == std::string::npos) expand(key, member, extra, depth + 1);
          else {
            auto [k, i] = split_ref(member);
            expand(k, i, extra, depth + 1);
          }
        }
        return;
      }
      for (auto& p : m.permissions) {
        if (p.id != id) continue;
        // The permission's own values come first, then the capability entry's extra ones.
        std::vector<Json> values = p.scope;
        values.insert(values.end(), extra.begin(), extra.end());
        if (p.allow.empty() && p.deny.empty()) {
          // Keyed by manifest only, not by window. For example, main's nine fs paths and
          // prompter's two accumulate in one list.
          auto& g = out.global_scopes[key];
          g.insert(g.end(), values.begin(), values.end());
          return;
        }
        // Only an entry with values gets a number. Main's opener:allow-open-url, with two URL
        // values, gets a fresh one; a plain allow-x stays without.
        std::optional<int> scope;
        if (!values.empty()) {
          scope = next_scope++;
          out.command_scopes[*scope] = values;
        }
        // One scope number is shared by every command the permission allows and denies.
        for (auto& c : p.allow) out.admitted[command_key(key, c)].push_back({cap.window, scope});
        for (auto& c : p.deny) out.denied[command_key(key, c)].push_back({cap.window, scope});
        return;
      }
      // Reached only when no set and no permission of the manifest has this id.
      broken("unknown permission " + key + ":" + id);
    };
    for (auto& entry : cap.entries) {
      // "core:default" names the "core" manifest's default set.
      if (entry.ref == "core:default") expand("core", "default", entry.extra, 0);
      else {
        // Any reference other than "core:default" splits at its last colon into manifest key and
        // id.
        auto [k, i] = split_ref(entry.ref);
        expand(k, i, entry.extra, 0);
      }
    }
  }
  return out;
}

const std::vector<Manifest>& manifests() {
  // Built on the first call and kept for the process; C++ makes this static initialisation run
  // once even with concurrent callers.
  static const std::vector<Manifest> m = build_manifests();
  return m;
}

const std::vector<Capability>& capabilities() {
  static const std::vector<Capability> c = build_capabilities();
  return c;
}

const Resolved& resolved() {
  // The first call triggers the manifest and capability builds, and any abort from resolve happens
  // here.
  static const Resolved r = resolve(manifests(), capabilities());
  return r;
}

std::vector<Json> scope_values(const std::string& window, const std::string& command) {
  return resolved().scope_values(window, command);
}

// Keeps the first occurrence of each path in order and skips values without a "path" member.
// "$APPDATA/library", given by both capabilities, appears once.
std::vector<std::string> fs_scope_patterns() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto it = resolved().global_scopes.find("fs");
  if (it == resolved().global_scopes.end()) return out;
  for (auto& v : it->second)
    if (v.contains("path") && seen.insert(v["path"].get<std::string>()).second) out.push_back(v["path"]);
  return out;
}

}  // namespace quorvel::acl
