/*
 * Turns page commands into actions on native windows and webviews. Most window commands share one
 * shape. `target` picks the window named by a string "label" argument, or else the calling window.
 * The `on_target`, `ask_target` and `flag_target` adapters wrap a small function pointer into a
 * command that fails with "window not found" before touching anything. `window_config_from_json`
 * checks the options of create_webview_window and builds a WindowConfig before the app creates the
 * window. The two functions at the end are separate application commands that reach a window only
 * through an explicit label.
 */
#include "window_plugins.h"

namespace webhost::plugins {

namespace {

// A "label" that is present but not a string is ignored rather than refused, so {"label": 3} acts
// on the calling window.
Window* target(App& app, const Call& call) {
  if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
    return app.window(call.args["label"].get<std::string>());
  return app.window(call.window);
}

}  // namespace

Result<WindowConfig> window_config_from_json(const Json& o) {
  if (!o.is_object()) return fail("The window options must be an object.");
  WindowConfig c;
  // The three readers share one rule: a missing key or a JSON null leaves the config's default in
  // place, and only a present value of the wrong type fails, naming the key in the message.
  auto text = [&](const char* key, std::string& out) -> Status {
    if (!o.contains(key) || o[key].is_null()) return {};
    if (!o[key].is_string()) return fail(std::string("The window option \"") + key + "\" must be text.");
    out = o[key].get<std::string>();
    return {};
  };
  auto integer = [&](const char* key, auto& out) -> Status {
    if (!o.contains(key) || o[key].is_null()) return {};
    if (!o[key].is_number()) return fail(std::string("The window option \"") + key + "\" must be a number.");
    // Any JSON number is accepted and truncated toward zero, so a width of 800.9 becomes 800 and
    // -0.5 becomes 0.
    out = static_cast<int>(o[key].get<double>());
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    if (!o.contains(key) || o[key].is_null()) return {};
    if (!o[key].is_boolean()) return fail(std::string("The window option \"") + key + "\" must be true or false.");
    out = o[key].get<bool>();
    return {};
  };
  // Every reader in the braced list runs before the loop starts, left to right; the loop then
  // returns the first failure in that order, so with a bad "label" and a bad "title" only the
  // label is reported.
  for (auto s : {text("label", c.label), text("url", c.url), text("title", c.title)})
    if (!s) return s.error();
  std::optional<int> x, y, min_w, min_h;
  for (auto s : {integer("width", c.width), integer("height", c.height), integer("x", x), integer("y", y),
                 integer("minWidth", min_w), integer("minHeight", min_h)})
    if (!s) return s.error();
  // Keys that were absent or null leave these as empty optionals.
  c.x = x, c.y = y, c.min_width = min_w, c.min_height = min_h;
  for (auto s : {flag("center", c.center), flag("visible", c.visible), flag("decorations", c.decorations),
                 flag("resizable", c.resizable), flag("alwaysOnTop", c.always_on_top), flag("focus", c.focus),
                 flag("skipTaskbar", c.skip_taskbar), flag("zoomHotkeysEnabled", c.zoom_hotkeys),
                 flag("dragDropEnabled", c.file_drop)})
    if (!s) return s.error();
  // The label check runs after all reads, so a type error in any option is reported before a
  // missing or malformed label.
  if (c.label.empty()) return fail("A window needs a label.");
  for (char ch : c.label)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '/' || ch == ':'))
      return fail("A window label may hold only letters, digits and - / : _.");
  // Any colon anywhere refuses the address, which covers schemes with or without "//"; together
  // with the "//" prefix test, only relative or root-relative paths such as "index.html" or
  // "/settings" get through.
  if (c.url.find("://") != std::string::npos || c.url.starts_with("//") || c.url.find(':') != std::string::npos)
    return fail("A window can only show the application's own pages.");
  // This applies to the defaults as well as to given values, and a given 0.7 fails here because it
  // was truncated to 0.
  if (c.width <= 0 || c.height <= 0) return fail("A window needs a positive size.");
  return c;
}

namespace {

// Keys follow the camelCase the page expects; x and y are the monitor's top-left corner.
Json monitor_json(const Monitor& m) {
  return {{"name", m.name}, {"position", {{"x", m.x}, {"y", m.y}}},
          {"size", {{"width", m.width}, {"height", m.height}}}, {"scaleFactor", m.scale}};
}

// A command on the target window that answers null once `act` has run.
CommandFn on_target(void (*act)(Window&)) {
  // The window is looked up at each call, not when the command is registered, so a command keeps
  // working as windows come and go.
  return [act](App& app, Call& call, Responder respond) {
    Window* w = target(app, call);
    if (!w) return respond.fail("window not found");
    act(*w);
    respond.ok(nullptr);
  };
}

// A command on the target window answering what `ask` gives.
CommandFn ask_target(Json (*ask)(Window&)) {
  return [ask](App& app, Call& call, Responder respond) {
    Window* w = target(app, call);
    if (!w) return respond.fail("window not found");
    respond.ok(ask(*w));
  };
}

// A command on the target window taking one boolean argument.
CommandFn flag_target(const char* key, void (*set)(Window&, bool)) {
  // The window is checked before the argument, so a call for a missing window reports "window not
  // found" even when the boolean is absent too.
  return [key, set](App& app, Call& call, Responder respond) {
    Window* w = target(app, call);
    if (!w) return respond.fail("window not found");
    auto on = args::boolean(call, key);
    if (!on) return respond.fail(on.message());
    set(*w, *on);
    respond.ok(nullptr);
  };
}

}  // namespace

Plugin window_plugin() {
  Plugin p("window");
  p.command("show", on_target([](Window& w) { w.show(); }));
  p.command("hide", on_target([](Window& w) { w.hide(); }));
  p.command("set_focus", on_target([](Window& w) { w.focus(); }));
  p.command("close", on_target([](Window& w) { w.close(); }));
  p.command("destroy", on_target([](Window& w) { w.destroy(); }));
  p.command("is_visible", ask_target([](Window& w) -> Json { return w.visible(); }));
  p.command("is_fullscreen", ask_target([](Window& w) -> Json { return w.fullscreen(); }));
  p.command("is_maximized", ask_target([](Window& w) -> Json { return w.maximized(); }));
  p.command("scale_factor", ask_target([](Window& w) -> Json { return w.scale_factor(); }));
  p.command("outer_position", ask_target([](Window& w) -> Json {
    int x = 0, y = 0;
    w.position(x, y);
    return {{"x", x}, {"y", y}};
  }));
  p.command("inner_size", ask_target([](Window& w) -> Json {
    int width = 0, height = 0;
    w.size(width, height);
    return {{"width", width}, {"height", height}};
  }));
  p.command("current_monitor", ask_target([](Window& w) -> Json {
    auto m = w.current_monitor();
    return m ? monitor_json(*m) : Json(nullptr);
  }));
  // The target window is looked up only to refuse calls from or for a window that no longer
  // exists; the answer does not depend on it.
  p.command("available_monitors", [](App& app, Call& call, Responder respond) {
    if (!target(app, call)) return respond.fail("window not found");
    Json out = Json::array();
    for (auto& m : app.monitors()) out.push_back(monitor_json(m));
    respond.ok(std::move(out));
  });
  // Answers the labels of every open window in the order app.windows() gives them, after the same
  // target check as available_monitors.
  p.command("get_all_windows", [](App& app, Call& call, Responder respond) {
    if (!target(app, call)) return respond.fail("window not found");
    Json labels = Json::array();
    for (Window* w : app.windows()) labels.push_back(w->label());
    respond.ok(std::move(labels));
  });
  p.command("set_title", [](App& app, Call& call, Responder respond) {
    Window* w = target(app, call);
    if (!w) return respond.fail("window not found");
    auto title = args::string(call, "title");
    if (!title) return respond.fail(title.message());
    w->set_title(*title);
    respond.ok(nullptr);
  });
  p.command("set_fullscreen", flag_target("fullscreen", [](Window& w, bool on) { w.set_fullscreen(on); }));
  p.command("set_always_on_top", flag_target("alwaysOnTop", [](Window& w, bool on) { w.set_always_on_top(on); }));
  // Unlike the other setters, this one checks its "protected" argument before the window, and
  // answers null without changing the window.
  p.command("set_content_protected", [](App& app, Call& call, Responder respond) {
    auto on = args::boolean(call, "protected");
    if (!on) return respond.fail(on.message());
    if (!target(app, call)) return respond.fail("window not found");
    respond.ok(nullptr);  // X11 has no way to keep a window out of captures
  });
  p.command("set_fullscreen_on_monitor", [](App& app, Call& call, Responder respond) {
    Window* w = target(app, call);
    if (!w) return respond.fail("window not found");
    // A missing "fullscreen" counts as true; with false the monitor argument is ignored and the
    // window just leaves fullscreen.
    bool on = call.args.value("fullscreen", true);
    if (on && call.args.contains("monitor") && !call.args["monitor"].is_null()) {
      auto monitors = app.monitors();
      const Json& m = call.args["monitor"];
      const Monitor* chosen = nullptr;
      // A number matches by index and a string by name; the loop does not stop at a match, so with
      // two monitors sharing a name the later one wins. With two monitors, {"monitor": 1} picks
      // the second, while 2 or -1 match nothing.
      for (std::size_t i = 0; i < monitors.size(); ++i)
        if ((m.is_number_integer() && m.get<std::int64_t>() == std::int64_t(i)) || (m.is_string() && m.get<std::string>() == monitors[i].name))
          chosen = &monitors[i];
      if (!chosen) return respond.fail("There is no such monitor.");
      // Moving the window to the chosen monitor's top-left corner first makes the following
      // fullscreen call fill that monitor; chosen points into the local copy, which is still alive
      // here.
      w->set_position(chosen->x, chosen->y);
    }
    w->set_fullscreen(on);
    respond.ok(nullptr);
  });
  return p;
}

Plugin webview_plugin() {
  Plugin p("webview");
  p.command("set_webview_zoom", [](App& app, Call& call, Responder respond) {
    // Unlike the window commands, zoom ignores any "label" and always acts on the calling window.
    Window* w = app.window(call.window);
    if (!w) return respond.fail("window not found");
    auto v = args::number(call, "value");
    if (!v) return respond.fail(v.message());
    w->set_zoom(*v);
    respond.ok(nullptr);
  });
  p.command("create_webview_window", [](App& app, Call& call, Responder respond) {
    // Options may come wrapped as {"options": {...}} or as the arguments themselves.
    Json options = call.args.contains("options") ? call.args["options"] : call.args;
    auto config = window_config_from_json(options);
    if (!config) return respond.fail(config.message());
    auto w = app.create_window(*config);
    if (!w) return respond.fail(w.message());
    // Success answers null, not the new window or its label.
    respond.ok(nullptr);
  });
  return p;
}

void can_keep_windows_above_command(App& app, Call&, Responder respond) { respond.ok(app.can_keep_windows_above()); }

void window_keep_above_command(App& app, Call& call, Responder respond) {
  // Both arguments are required here; there is no fallback to the calling window.
  auto label = args::string(call, "label");
  if (!label) return respond.fail(label.message());
  auto above = args::boolean(call, "above");
  if (!above) return respond.fail(above.message());
  Window* w = app.window(*label);
  if (!w) return respond.fail("window not found");
  w->set_always_on_top(*above);
  // Answers true rather than null once the flag has been set.
  respond.ok(true);
}

}  // namespace webhost::plugins
