// GTK 3 + WebKitGTK 4.1 back end of the host.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>

#include "../common/thread_pool.h"
#include "bootstrap_js.h"
#include "canvas_capture.h"
#include "gst/bundled_plugins.h"
#include "ext_road.h"
#include "raw_road.h"
#include "test_control.h"
#include "webhost/app.h"
#include "webhost/webfiles.h"

// From gdk/gdkx.h, whose Xlib macros (Status, Bool) clash with the host's names.
extern "C" gboolean gdk_x11_screen_supports_net_wm_hint(GdkScreen* screen, GdkAtom property);

namespace webhost {

struct Builder::Parts {
  std::vector<Plugin> plugins;
  CommandFn invoke_handler;
  std::function<Permission(App&, const PermissionRequest&)> permission;
  std::vector<std::function<void(App&, const WindowEvent&)>> window_events;
  std::function<Status(App&)> setup;
};

namespace gtk {
namespace {

constexpr const char* kIpcPrefix = "/__webhost/ipc/";
// A page that listens to this event closes its window itself (`plugin:window|destroy`).
constexpr const char* kCloseRequested = "webhost://close-requested";
// How long a page has to take a close request in before the host closes the window anyway:
// only a page that is hung or gone misses it, since taking it in is one synchronous call.
constexpr guint kCloseAnswerMs = 5000;

class GtkApp;
struct CloseAsk {
  GtkApp* app;
  std::string label;
  std::uint64_t ask;
};
// Asked on the message road, answers where this page sends raw bodies: {base, token} or null.
constexpr const char* kRoadCommand = "__webhost_road";

std::string json_literal(const std::string& s) { return Json(s).dump(); }

class GtkApp;

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkApp& app, WindowConfig config);
  ~GtkWindowImpl() override = default;

  const std::string& label() const override { return config_.label; }
  std::string url() const override {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : config_.url;  // before the first load: the page it is about to load
  }
  void show() override {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  void focus() override { gtk_window_present(window_); }
  void close() override;
  void destroy() override { gtk_widget_destroy(GTK_WIDGET(window_)); }
  void set_title(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
  void set_fullscreen(bool on) override {
    if (on) gtk_window_fullscreen(window_); else gtk_window_unfullscreen(window_);
    fullscreen_ = on;
  }
  bool fullscreen() const override { return fullscreen_; }
  void set_always_on_top(bool on) override { gtk_window_set_keep_above(window_, on); }
  void set_position(int x, int y) override {
    double s = scale_factor();
    gtk_window_move(window_, static_cast<int>(x / s), static_cast<int>(y / s));
  }
  void set_size(int w, int h) override { gtk_window_resize(window_, w, h); }
  void position(int& x, int& y) const override {
    gtk_window_get_position(window_, &x, &y);
    double s = scale_factor();
    x = static_cast<int>(x * s);
    y = static_cast<int>(y * s);
  }
  void size(int& w, int& h) const override { gtk_window_get_size(window_, &w, &h); }
  bool maximized() const override { return gtk_window_is_maximized(window_); }
  bool minimized() const override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  void set_maximized(bool on) override {
    if (on) gtk_window_maximize(window_); else gtk_window_unmaximize(window_);
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  std::optional<Monitor> current_monitor() const override;
  void eval(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  std::uint64_t generation() const { return generation_; }
  void load();

  // Calls a page function with string arguments passed as values, never spliced into source.
  void call(const char* body, std::initializer_list<std::pair<const char*, std::string>> args);

  // Events the current page listens to natively (only the close request matters to the host).
  std::int64_t listen(const std::string& event);
  void unlisten(std::int64_t id);
  bool page_handles_close();

 private:
  // Hands the close request to the page, which then closes the window or keeps it.
  void ask_page_to_close();
  static void on_close_taken(GObject* view, GAsyncResult* result, gpointer ask);
  static gboolean on_close_unanswered(gpointer ask);
  std::map<std::int64_t, std::string> listens_;
  std::uint64_t listens_generation_ = 0;
  std::int64_t next_listen_ = 1;
  std::uint64_t close_asks_ = 0;
  bool close_taken_ = true;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);

  GtkApp& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false;
  std::uint64_t generation_ = 0;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
};

class GtkApp final : public App, public TestControlDelegate {
 public:
  GtkApp(std::shared_ptr<const Config> config, std::unique_ptr<Builder::Parts> parts)
      : parts_(std::move(parts)),
        workers_(std::max(2u, std::thread::hardware_concurrency()), std::max(2u, std::thread::hardware_concurrency()), "webhost-worker"),
        blocking_(0, 64, "webhost-blocking") {
    config_ = std::move(config);
    main_thread_ = std::this_thread::get_id();
    origin_ = config_->scheme + "://localhost";
  }

  ~GtkApp() override {
    if (context_) g_object_unref(context_);
  }

  Status init();
  Status init_web();
  bool automation() const { return automation_; }
  Status setup_plugins(std::vector<std::function<void(App&)>>& pending_state);

  // App
  void emit(const std::string& event, const Json& payload, const std::string& from) override {
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    run_on_main([this, event, text, from] {
      for (auto& [label, w] : windows_) send_event(*w, event, text, from);
    });
  }
  void emit_to(const std::string& label, const std::string& event, const Json& payload, const std::string& from) override {
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    run_on_main([this, label, event, text, from] {
      auto it = windows_.find(label);
      if (it != windows_.end()) send_event(*it->second, event, text, from);
    });
  }
  Window* window(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    for (auto& [l, w] : windows_) out.push_back(w.get());
    return out;
  }
  Result<Window*> create_window(const WindowConfig& config) override;
  std::vector<Monitor> monitors() override;
  void run_on_main(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override { workers_.post(std::move(fn)); }
  void spawn_blocking(std::function<void()> fn) override { blocking_.post(std::move(fn)); }
  Result<std::filesystem::path> data_dir() override { return user_dir(g_get_user_data_dir()); }
  Result<std::filesystem::path> cache_dir() override { return user_dir(g_get_user_cache_dir()); }
  std::filesystem::path executable_dir() const override;
  Status add_plugin(Plugin plugin) override;
  void exit(int code) override {
    exit_code_ = code;
    run_on_main([] { if (gtk_main_level() > 0) gtk_main_quit(); });
  }

  int run_loop();

  // Test control.
  WebKitWebView* view_of(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->view();
  }
  Json list_windows() override {
    Json out = Json::array();
    for (auto& [l, w] : windows_) out.push_back({{"label", l}, {"visible", w->visible()}, {"url", w->url()}});
    return out;
  }

  // Used by windows.
  WebKitWebContext* context() const { return context_; }
  const std::string& origin() const { return origin_; }
  Builder::Parts& parts() { return *parts_; }
  std::vector<Plugin>& plugins() { return plugins_; }
  void window_event(const WindowEvent& e) {
    for (auto& p : plugins_)
      if (p.window_event_fn()) p.window_event_fn()(*this, e);
    for (auto& hook : parts_->window_events) hook(*this, e);
    // Pages that opened a window learn when it is gone.
    if (e.kind == WindowEventKind::Destroyed) emit("webhost://window-destroyed", Json{{"label", e.label}}, "");
  }
  void forget_window(const std::string& label);
  // A window's page was replaced: the old page's token dies with it.
  void page_changed(const std::string& label) {
    if (road_) road_->tokens().revoke(label);
  }
  bool is_app_page(const std::string& uri) const {
    return uri == origin_ || uri.starts_with(origin_ + "/");
  }
  Permission ask_permission(const PermissionRequest& req) {
    if (!parts_->permission) return Permission::Default;
    return parts_->permission(*this, req);
  }
  GtkWindowImpl* impl_named(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  GtkWindowImpl* impl_for(WebKitWebView* view) {
    for (auto& [l, w] : windows_)
      if (w->view() == view) return w.get();
    return nullptr;
  }
  void send_channel(const std::string& label, std::uint64_t generation, std::int64_t id, const std::string& batch) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->generation() != generation) return;
    it->second->call("window.__webhost && window.__webhost.channelBatch(id, batch)",
                     {{"id", std::to_string(id)}, {"batch", batch}});
  }
  std::function<void(const std::string&)> channel_sink(const std::string& label, std::int64_t id) override {
    auto it = windows_.find(label);
    std::uint64_t generation = it == windows_.end() ? 0 : it->second->generation();
    return [this, label, generation, id](const std::string& batch) { send_channel(label, generation, id, batch); };
  }

 private:
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  void handle_ipc(WebKitURISchemeRequest* request, const std::string& path);
 public:
  // The message road: {cmd, args (JSON text), body (bytes), headers} posted by the page.
  void handle_message(GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply);
 private:
  // Fills the command's name parts; false when the name is malformed.
  static bool split_name(const std::string& name, Call& call);
  RawRoad* road();
  Json road_for(const GtkWindowImpl& w);
  void handle_raw(RawRoad::Request request, RawRoad::Answer answer);
  // Starts the extension road and points WebKit at the module that speaks it; pages go
  // without it when the module is not installed or the road cannot open.
  void start_ext_road();
  void handle_ext(ExtRoad::Request request, ExtRoad::Answer answer);
  // A raw call from window `w` (or none): refused unless it is one of the app's pages.
  void call_raw(GtkWindowImpl* w, const std::string& command, std::map<std::string, std::string> headers, Bytes body,
                std::function<void(Reply)> answer);
  // Reads a command's arguments from its body; false when they aren't valid JSON.
  static bool read_body(Call& call);
  // WebKitWebDriver starts the browser it drives with "--automation"; each session then
  // asks for a webview of its own, which opens as a window labelled "automation-N".
  void enable_automation();
  bool automation_ = false;
  int automation_windows_ = 0;
  void dispatch(Call& call, Responder responder);
  bool core_command(Call& call, const Responder& responder);
  bool core_app_command(Call& call, const Responder& responder);
  void send_event(GtkWindowImpl& w, const std::string& event, const std::string& payload, const std::string& from) {
    w.call("window.__webhost && window.__webhost.dispatch(event, payload, from)",
           {{"event", event}, {"payload", payload}, {"from", from}});
  }
  Result<std::filesystem::path> user_dir(const char* base) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::path(base) / config_->identifier;
    std::filesystem::create_directories(p, ec);
    if (ec) return fail("Couldn't create the folder " + p.string() + ": " + ec.message());
    return p;
  }
  static gboolean drain_main_queue(gpointer self);

  std::unique_ptr<Builder::Parts> parts_;
  std::vector<Plugin> plugins_;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  WebKitWebContext* context_ = nullptr;
  std::string origin_;
  std::thread::id main_thread_;
  ThreadPool workers_;
  ThreadPool blocking_;
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  int exit_code_ = 0;
  // The loopback road, started when a page first asks for it. Last, so it stops first.
  bool road_failed_ = false;
  std::unique_ptr<RawRoad> road_;
  std::unique_ptr<ExtRoad> ext_road_;
};

// ---------------------------------------------------------------------------------------
// Windows

GtkWindowImpl::GtkWindowImpl(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  if (config_.min_width || config_.min_height) {
    GdkGeometry g{};
    g.min_width = config_.min_width.value_or(0);
    g.min_height = config_.min_height.value_or(0);
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, config_.focus);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config_.x && config_.y) gtk_window_move(window_, *config_.x, *config_.y);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string boot = kBootstrapScript;
  auto put = [&boot](const std::string& what, const std::string& with) {
    auto pos = boot.find(what);
    boot.replace(pos, what.size(), with);
  };
  put("__LABEL__", json_literal(config_.label));
  put("__IPC_BASE__", json_literal(app_.origin() + kIpcPrefix));
  auto add_script = [ucm](const std::string& src) {
    WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  add_script(boot);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "webhost", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::webhost", G_CALLBACK(on_message), this);
  for (auto& p : app_.plugins())
    for (auto& s : p.init_scripts()) add_script(s);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, app_.config().devtools);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (g_getenv("WEBHOST_MOCK_CAPTURE")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  if (config_.canvas_capture) allow_canvas_capture(settings);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context(), "user-content-manager", ucm,
                                       "settings", settings, "is-controlled-by-automation",
                                       app_.automation() && config_.label.starts_with("automation"), nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (config_.zoom_hotkeys) g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  // Start-up measurements: end the process once this window is on screen.
  if (const char* l = g_getenv("WEBHOST_EXIT_ON_SHOW"); l && config_.label == l)
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       gdk_display_sync(gdk_display_get_default());
                       _exit(0);
                     }), nullptr);
  gtk_widget_show(GTK_WIDGET(view_));
}

void GtkWindowImpl::load() {
  std::string url = config_.url;
  if (url.find("://") == std::string::npos && !url.starts_with("about:")) {
    if (!url.starts_with("/")) url = "/" + url;
    url = app_.origin() + url;
  }
  webkit_web_view_load_uri(view_, url.c_str());
  if (config_.visible) show();
}

void GtkWindowImpl::close() {
  // As the user would: the close request goes through the hooks first.
  // A window never shown has no GDK window to send the request to: it just goes.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw) {
    destroy();
    return;
  }
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  ev->any.window = GDK_WINDOW(g_object_ref(gw));
  ev->any.send_event = TRUE;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void GtkWindowImpl::call(const char* body, std::initializer_list<std::pair<const char*, std::string>> args) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (auto& [k, v] : args) g_variant_builder_add(&b, "{sv}", k, g_variant_new_string(v.c_str()));
  webkit_web_view_call_async_javascript_function(view_, body, -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

void GtkWindowImpl::on_close_taken(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseAsk> ask(static_cast<CloseAsk*>(data));
  GError* err = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err))
    g_object_unref(v);
  GtkWindowImpl* w = ask->app->impl_named(ask->label);
  bool failed = err != nullptr;
  if (err) g_error_free(err);
  if (!w || w->close_asks_ != ask->ask) return;
  if (failed) w->destroy();  // the page can't answer (its process is gone, or it has no bridge)
  else w->close_taken_ = true;
}

gboolean GtkWindowImpl::on_close_unanswered(gpointer data) {
  auto* ask = static_cast<CloseAsk*>(data);
  GtkWindowImpl* w = ask->app->impl_named(ask->label);
  if (w && w->close_asks_ == ask->ask && !w->close_taken_) w->destroy();
  return G_SOURCE_REMOVE;
}

std::optional<Monitor> GtkWindowImpl::current_monitor() const {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? model : "", r.x * s, r.y * s, r.width * s, r.height * s, double(s), gdk_monitor_is_primary(m) != 0};
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.window_event({WindowEventKind::CloseRequested, w->config_.label});
  if (!w->page_handles_close()) return FALSE;
  w->ask_page_to_close();
  return TRUE;
}

std::int64_t GtkWindowImpl::listen(const std::string& event) {
  page_handles_close();  // forgets the listens of an earlier document
  std::int64_t id = next_listen_++;
  listens_[id] = event;
  return id;
}

void GtkWindowImpl::unlisten(std::int64_t id) { listens_.erase(id); }

bool GtkWindowImpl::page_handles_close() {
  if (listens_generation_ != generation_) {
    listens_.clear();
    listens_generation_ = generation_;
  }
  for (auto& [id, event] : listens_)
    if (event == kCloseRequested) return true;
  return false;
}

void GtkWindowImpl::ask_page_to_close() {
  std::uint64_t ask = ++close_asks_;
  close_taken_ = false;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(kCloseRequested));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string("null"));
  g_variant_builder_add(&b, "{sv}", "from", g_variant_new_string(""));
  // No `window.__webhost &&` guard: a page without the bridge fails the call and is closed.
  webkit_web_view_call_async_javascript_function(view_, "window.__webhost.dispatch(event, payload, from)", -1,
                                                 g_variant_builder_end(&b), nullptr, nullptr, nullptr, on_close_taken,
                                                 new CloseAsk{&app_, config_.label, ask});
  g_timeout_add_full(G_PRIORITY_DEFAULT, kCloseAnswerMs, on_close_unanswered, new CloseAsk{&app_, config_.label, ask},
                     [](gpointer p) { delete static_cast<CloseAsk*>(p); });
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  std::string label = w->config_.label;
  w->app_.window_event({WindowEventKind::Destroyed, label});
  w->app_.forget_window(label);  // deletes w
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  int x, y, width, height;
  w->position(x, y);
  w->size(width, height);
  if (x != w->last_x_ || y != w->last_y_) {
    w->last_x_ = x, w->last_y_ = y;
    w->app_.window_event({WindowEventKind::Moved, w->config_.label, x, y, width, height});
  }
  if (width != w->last_w_ || height != w->last_h_) {
    w->last_w_ = width, w->last_h_ = height;
    w->app_.window_event({WindowEventKind::Resized, w->config_.label, x, y, width, height});
  }
  (void)e;
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // The window manager may leave full screen on its own.
  if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) w->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.window_event({WindowEventKind::Focused, w->config_.label});
  return FALSE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own; the application opens its windows natively.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  for (auto& p : w->app_.plugins()) {
    if (p.navigation_fn() && !p.navigation_fn()(*w, uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  PermissionRequest req{w->config_.label, {}, {}};
  const char* uri = webkit_web_view_get_uri(view);
  std::string page = uri ? uri : "";
  req.origin = w->app_.is_app_page(page) ? w->app_.origin() : page;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(m)) req.kinds.push_back(PermissionKind::DisplayCapture);
    if (webkit_user_media_permission_is_for_audio_device(m)) req.kinds.push_back(PermissionKind::Microphone);
    if (webkit_user_media_permission_is_for_video_device(m) && !webkit_user_media_permission_is_for_display_device(m))
      req.kinds.push_back(PermissionKind::Camera);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    req.kinds.push_back(PermissionKind::DeviceInfo);
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    req.kinds.push_back(PermissionKind::Notification);
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    req.kinds.push_back(PermissionKind::Geolocation);
  } else {
    req.kinds.push_back(PermissionKind::Other);
  }
  switch (w->app_.ask_permission(req)) {
    case Permission::Allow: webkit_permission_request_allow(request); return TRUE;
    case Permission::Deny: webkit_permission_request_deny(request); return TRUE;
    case Permission::Default: return FALSE;
  }
  return FALSE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document: channels and the road token of the old one are gone.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    ++w->generation_;
    w->app_.page_changed(w->config_.label);
  }
}

gboolean GtkWindowImpl::on_key(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
  double z = webkit_web_view_get_zoom_level(w->view_);
  switch (e->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: z = std::min(5.0, z * 1.1); break;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract: z = std::max(0.2, z / 1.1); break;
    case GDK_KEY_0: case GDK_KEY_KP_0: z = 1.0; break;
    default: return FALSE;
  }
  webkit_web_view_set_zoom_level(w->view_, z);
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// The application

Status GtkApp::init() {
  signal(SIGPIPE, SIG_IGN);
  if (!gtk_init_check(nullptr, nullptr)) return fail("No display is available to open windows on.");
  return {};
}

// The web context costs seconds on a cold or busy machine, so it is made when the first
// window needs it: a second launch hands over and leaves without ever paying for it.
Status GtkApp::init_web() {
  if (context_) return {};
  auto data = data_dir();
  auto cache = cache_dir();
  if (!data) return data.error();
  if (!cache) return cache.error();
  // Web processes inherit the environment: the plugin path must be set before the first.
  std::string gst_plugins = gst::use_bundled_plugins();
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", (data->string() + "/webview").c_str(), "base-cache-directory",
      (cache->string() + "/webview").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  if (g_getenv("WEBHOST_SANDBOX")) webkit_web_context_set_sandbox_enabled(context_, TRUE);
  if (!gst_plugins.empty() && webkit_web_context_get_sandbox_enabled(context_))
    webkit_web_context_add_path_to_sandbox(context_, gst_plugins.c_str(), TRUE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, config_->scheme.c_str(), on_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, config_->scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, config_->scheme.c_str());
  start_ext_road();
  enable_automation();
  return {};
}

Status GtkApp::setup_plugins(std::vector<std::function<void(App&)>>& pending_state) {
  for (auto& s : pending_state) s(*this);
  plugins_ = std::move(parts_->plugins);
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (!plugins_[i].setup_fn()) continue;
    Status s = plugins_[i].setup_fn()(*this);
    if (!s) return fail("failed to setup plugin `" + plugins_[i].name() + "`: " + s.message());
  }
  return {};
}

Status GtkApp::add_plugin(Plugin plugin) {
  for (auto& p : plugins_)
    if (p.name() == plugin.name()) return fail("plugin `" + plugin.name() + "` is already registered");
  plugins_.push_back(std::move(plugin));
  Plugin& p = plugins_.back();
  if (p.setup_fn()) {
    Status s = p.setup_fn()(*this);
    if (!s) {
      std::string name = p.name();
      plugins_.pop_back();
      return fail("failed to setup plugin `" + name + "`: " + s.message());
    }
  }
  return {};
}

void GtkApp::enable_automation() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0'))
    if (arg == "--automation") automation_ = true;
  if (!automation_) return;
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, static_cast<GtkApp*>(self)->config_->product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
      auto* app = static_cast<GtkApp*>(self);
      WindowConfig wc;
      wc.label = "automation-" + std::to_string(++app->automation_windows_);
      wc.url = "about:blank";
      wc.title = app->config_->product_name;
      wc.width = 1280;
      wc.height = 800;
      auto w = app->create_window(wc);
      return w ? static_cast<GtkWindowImpl*>(*w)->view() : nullptr;
    }), self);
  }), this);
}

Result<Window*> GtkApp::create_window(const WindowConfig& config) {
  if (config.label.empty()) return fail("A window needs a label.");
  if (windows_.count(config.label)) return fail("a window with label `" + config.label + "` already exists");
  if (Status web = init_web(); !web) return web.error();
  auto w = std::make_unique<GtkWindowImpl>(*this, config);
  GtkWindowImpl* raw = w.get();
  windows_[config.label] = std::move(w);
  for (auto& p : plugins_)
    if (p.window_ready_fn()) p.window_ready_fn()(*this, *raw);
  raw->load();
  return static_cast<Window*>(raw);
}

void GtkApp::forget_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The widget is being destroyed by GTK; release our record after this signal returns.
  auto owned = std::move(it->second);
  windows_.erase(it);
  page_changed(label);
  GtkWindowImpl* raw = owned.release();
  g_idle_add([](gpointer p) -> gboolean { delete static_cast<GtkWindowImpl*>(p); return G_SOURCE_REMOVE; }, raw);
  if (windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
}

std::vector<Monitor> GtkApp::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    out.push_back({model ? model : ("Monitor " + std::to_string(i + 1)), r.x * s, r.y * s, r.width * s, r.height * s,
                   double(s), gdk_monitor_is_primary(m) != 0});
  }
  return out;
}

void GtkApp::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, this, nullptr);
  }
}

gboolean GtkApp::drain_main_queue(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(app->queue_mutex_);
    jobs.swap(app->queue_);
    app->drain_scheduled_ = false;
  }
  for (auto& j : jobs) j();
  return G_SOURCE_REMOVE;
}

std::filesystem::path GtkApp::executable_dir() const {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : p.parent_path();
}

int GtkApp::run_loop() {
  start_test_control(this);
  gtk_main();
  for (auto& p : plugins_)
    if (p.exit_fn()) p.exit_fn()(*this);
  return exit_code_;
}

// ---------------------------------------------------------------------------------------
// The app scheme: pages from the stored web files, and the command road.

void GtkApp::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* path_c = webkit_uri_scheme_request_get_path(request);
  std::string path = path_c ? path_c : "/";
  const char* uri_c = webkit_uri_scheme_request_get_uri(request);
  std::string uri = uri_c ? uri_c : "";
  std::string host_part = uri.substr(0, uri.find('/', app->config_->scheme.size() + 3));
  if (host_part != app->origin_) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host.");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  if (path.starts_with(kIpcPrefix)) {
    app->handle_ipc(request, path);
    return;
  }
  std::string rest = uri.substr(host_part.size());
  HttpResponse res = app->config_->web_files.open
                         ? serve_web_file(app->config_->web_files, app->config_->policy.empty() ? nullptr : &app->config_->policy,
                                          rest, app->origin_)
                         : HttpResponse{500, {{"Content-Type", "text/plain"}}, "No web files."};
  GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
  webkit_uri_scheme_response_set_status(response, res.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [k, v] : res.headers) {
    soup_message_headers_append(headers, k.c_str(), v.c_str());
    if (k == "Content-Type") webkit_uri_scheme_response_set_content_type(response, v.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_ipc(WebKitURISchemeRequest* request, const std::string& origin, const Reply& reply) {
  std::string body;
  const char* kind = "json";
  int status = 200;
  if (reply.kind == Reply::Kind::Bytes) {
    body.assign(reply.bytes.begin(), reply.bytes.end());
    kind = "bytes";
  } else {
    body = reply.json.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (reply.is_error()) status = 400;
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const char* type = reply.kind == Reply::Kind::Bytes ? "application/octet-stream" : "application/json";
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "X-Ipc-Kind", kind);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "X-Ipc-Kind");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::handle_ipc(WebKitURISchemeRequest* request, const std::string& path) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  GtkWindowImpl* w = view ? impl_for(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  g_object_ref(request);
  auto reply_now = [this, request](Reply r) {
    finish_ipc(request, origin_, r);
    g_object_unref(request);
  };
  // Only the application's own pages in its own windows may call commands.
  if (!w || !is_app_page(w->url()) || !method || std::strcmp(method, "POST") != 0) {
    reply_now(Reply::error("Commands can only be called from the application's own pages."));
    return;
  }
  Call call;
  std::string name = percent_decode(path.substr(std::strlen(kIpcPrefix)));
  if (!split_name(name, call)) {
    reply_now(Reply::error(not_found_message(name)));
    return;
  }
  call.window = w->label();
  call.origin = origin_;
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, hs);
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) {
      std::string key = k;
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      call.headers[key] = v;
    }
  }
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    std::uint8_t buf[65536];
    for (;;) {
      gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      call.body.insert(call.body.end(), buf, buf + n);
    }
    g_object_unref(in);
  }
  if (!read_body(call)) {
    reply_now(Reply::error("The command's arguments aren't valid JSON."));
    return;
  }
  Responder responder([this, request](Reply r) {
    auto shared = std::make_shared<Reply>(std::move(r));
    run_on_main([this, request, shared] {
      finish_ipc(request, origin_, *shared);
      g_object_unref(request);
    });
  });
  dispatch(call, std::move(responder));
}

bool GtkApp::read_body(Call& call) {
  auto ct = call.headers.find("content-type");
  call.raw = ct != call.headers.end() && ct->second.starts_with("application/octet-stream");
  if (call.raw) return true;
  if (call.body.empty()) {
    call.args = Json::object();
    return true;
  }
  call.args = Json::parse(call.body.begin(), call.body.end(), nullptr, false);
  return !call.args.is_discarded();
}

RawRoad* GtkApp::road() {
  if (road_ || road_failed_) return road_.get();
  auto started = RawRoad::start(origin_, [this](RawRoad::Request request, RawRoad::Answer answer) {
    auto shared = std::make_shared<RawRoad::Request>(std::move(request));
    run_on_main([this, shared, answer = std::move(answer)] { handle_raw(std::move(*shared), answer); });
  });
  if (!started) {
    // Pages keep the scheme road; nothing else depends on this one.
    std::cerr << started.message() << std::endl;
    road_failed_ = true;
    return nullptr;
  }
  road_ = std::move(*started);
  return road_.get();
}

Json GtkApp::road_for(const GtkWindowImpl& w) {
  RawRoad* r = road();
  if (!r) return nullptr;
  return {{"base", r->base()}, {"token", r->tokens().mint(w.label(), w.generation())}};
}

void GtkApp::handle_raw(RawRoad::Request request, RawRoad::Answer answer) {
  // The token named the page; it must still be that window's page.
  auto it = windows_.find(request.caller.label);
  GtkWindowImpl* w = it == windows_.end() ? nullptr : it->second.get();
  if (w && w->generation() != request.caller.generation) w = nullptr;
  call_raw(w, request.command, std::move(request.headers), std::move(request.body), std::move(answer));
}

void GtkApp::call_raw(GtkWindowImpl* w, const std::string& command, std::map<std::string, std::string> headers,
                      Bytes body, std::function<void(Reply)> answer) {
  if (!w || !is_app_page(w->url()))
    return answer(Reply::error("Commands can only be called from the application's own pages."));
  Call call;
  if (!split_name(command, call)) return answer(Reply::error(not_found_message(command)));
  call.window = w->label();
  call.origin = origin_;
  call.headers = std::move(headers);
  call.body = std::move(body);
  if (!read_body(call)) return answer(Reply::error("The command's arguments aren't valid JSON."));
  dispatch(call, Responder(std::move(answer)));
}

namespace {

// The web-process module: beside the executable once installed, in the build tree before.
std::string ext_module_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "webhost-extension";
    if (std::filesystem::exists(beside / "libwebhost_web_extension.so", ec)) return beside.string();
  }
#ifdef WEBHOST_EXTENSION_BUILD_DIR
  if (std::filesystem::exists(std::filesystem::path(WEBHOST_EXTENSION_BUILD_DIR) / "libwebhost_web_extension.so", ec))
    return WEBHOST_EXTENSION_BUILD_DIR;
#endif
  return {};
}

}  // namespace

void GtkApp::start_ext_road() {
  if (g_getenv("WEBHOST_NO_EXTENSION")) return;
  std::string dir = ext_module_dir();
  if (dir.empty()) return;
  auto started = ExtRoad::start([this](ExtRoad::Request request, ExtRoad::Answer answer) {
    auto shared = std::make_shared<ExtRoad::Request>(std::move(request));
    run_on_main([this, shared, answer = std::move(answer)] { handle_ext(std::move(*shared), answer); });
  });
  if (!started) {
    std::cerr << started.message() << std::endl;
    return;
  }
  ext_road_ = std::move(*started);
  // A sandboxed web process sees only the paths it is given.
  if (webkit_web_context_get_sandbox_enabled(context_)) {
    webkit_web_context_add_path_to_sandbox(context_, ext_road_->folder().c_str(), FALSE);
    webkit_web_context_add_path_to_sandbox(context_, dir.c_str(), TRUE);
  }
  webkit_web_context_set_web_extensions_directory(context_, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context_, g_variant_new("(sss)", ext_road_->socket_path().c_str(), ext_road_->secret().c_str(), origin_.c_str()));
}

void GtkApp::handle_ext(ExtRoad::Request request, ExtRoad::Answer answer) {
  // The web process names its page; the host alone knows which window shows it.
  GtkWindowImpl* w = nullptr;
  for (auto& [label, win] : windows_)
    if (win->view() && webkit_web_view_get_page_id(win->view()) == request.page_id) w = win.get();
  call_raw(w, request.command, std::move(request.headers), std::move(request.body), std::move(answer));
}

bool GtkApp::split_name(const std::string& name, Call& call) {
  if (name.starts_with("plugin:")) {
    auto bar = name.find('|');
    if (bar == std::string::npos) return false;
    call.plugin = name.substr(7, bar - 7);
    call.command = name.substr(bar + 1);
  } else {
    call.command = name;
  }
  return true;
}

namespace {

std::string js_string(JSCValue* obj, const char* key) {
  JSCValue* v = jsc_value_object_get_property(obj, key);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

// Answers on the message road, always as a string: "J…" JSON success, "E…" JSON failure,
// "B…" bytes in base64 (array buffers do not survive this road; they arrive as empty objects).
void finish_message(JSCContext* ctx, WebKitScriptMessageReply* reply, Reply r) {
  JSCValue* v;
  if (r.kind == Reply::Kind::Bytes) {
    gchar* b64 = g_base64_encode(r.bytes.data(), r.bytes.size());
    std::string text = std::string("B") + b64;
    g_free(b64);
    v = jsc_value_new_string(ctx, text.c_str());
  } else {
    std::string text = (r.is_error() ? "E" : "J") + r.json.dump(-1, ' ', false, Json::error_handler_t::replace);
    v = jsc_value_new_string(ctx, text.c_str());
  }
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

}  // namespace

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->app_.handle_message(*w, value, reply);
  return TRUE;
}

void GtkApp::handle_message(GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(value);
  if (!is_app_page(w.url()) || !jsc_value_is_object(value)) {
    finish_message(ctx, reply, Reply::error("Commands can only be called from the application's own pages."));
    return;
  }
  Call call;
  std::string name = js_string(value, "cmd");
  if (name == kRoadCommand) {
    finish_message(ctx, reply, Reply::value(road_for(w)));
    return;
  }
  if (!split_name(name, call)) {
    finish_message(ctx, reply, Reply::error(not_found_message(name)));
    return;
  }
  call.window = w.label();
  call.origin = origin_;
  if (JSCValue* body = jsc_value_object_get_property(value, "body"); body && !jsc_value_is_undefined(body)) {
    gsize len = 0;
    const std::uint8_t* data = nullptr;
    if (jsc_value_is_typed_array(body)) data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(body, &len));
    else if (jsc_value_is_array_buffer(body)) data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(body, &len));
    if (data) call.body.assign(data, data + len);
    call.raw = true;
    g_object_unref(body);
  } else if (body) {
    g_object_unref(body);
  }
  if (JSCValue* hs = jsc_value_object_get_property(value, "headers"); hs && jsc_value_is_object(hs)) {
    if (gchar** names = jsc_value_object_enumerate_properties(hs)) {
      for (gchar** n = names; *n; ++n) {
        std::string key = *n;
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        call.headers[key] = js_string(hs, *n);
      }
      g_strfreev(names);
    }
    g_object_unref(hs);
  } else if (hs) {
    g_object_unref(hs);
  }
  if (!call.raw) {
    std::string text = js_string(value, "args");
    call.args = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
    call.body.assign(text.begin(), text.end());
    if (call.args.is_discarded()) {
      finish_message(ctx, reply, Reply::error("The command's arguments aren't valid JSON."));
      return;
    }
  }
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  Responder responder([this, ctx, reply](Reply r) {
    auto shared = std::make_shared<Reply>(std::move(r));
    run_on_main([ctx, reply, shared] {
      finish_message(ctx, reply, std::move(*shared));
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  dispatch(call, std::move(responder));
}

bool GtkApp::core_command(Call& call, const Responder& respond) {
  Window* self = window(call.window);
  auto target = [&]() -> Window* {
    if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
      return window(call.args["label"].get<std::string>());
    return self;
  };
  if (call.plugin == "event" && call.command == "emit") {
    auto event = args::string(call, "event");
    if (!event) return respond.fail(event.message()), true;
    Json payload = call.args.value("payload", Json());
    if (call.args.contains("target") && call.args["target"].is_string())
      emit_to(call.args["target"].get<std::string>(), *event, payload, call.window);
    else
      emit(*event, payload, call.window);
    respond.ok(nullptr);
    return true;
  }
  if (call.plugin == "event" && (call.command == "listen" || call.command == "unlisten")) {
    auto event = args::string(call, "event");
    if (!event) return respond.fail(event.message()), true;
    GtkWindowImpl* w = impl_named(call.window);
    if (!w) return respond.fail("window not found"), true;
    if (call.command == "listen") return respond.ok(w->listen(*event)), true;
    auto id = args::number(call, "eventId");
    if (!id) return respond.fail(id.message()), true;
    w->unlisten(static_cast<std::int64_t>(*id));
    respond.ok(nullptr);
    return true;
  }
  if (call.plugin == "window") {
    Window* w = target();
    if (!w) return respond.fail("window not found"), true;
    const std::string& c = call.command;
    if (c == "show") w->show();
    else if (c == "hide") w->hide();
    else if (c == "set_focus") w->focus();
    else if (c == "close") w->close();
    else if (c == "destroy") w->destroy();
    else if (c == "is_visible") return respond.ok(w->visible()), true;
    else if (c == "is_fullscreen") return respond.ok(w->fullscreen()), true;
    else if (c == "get_all_windows") {
      Json out = Json::array();
      for (auto& [l, win] : windows_) out.push_back(l);
      return respond.ok(out), true;
    }
    else if (c == "scale_factor") return respond.ok(w->scale_factor()), true;
    else if (c == "set_title") {
      auto t = args::string(call, "title");
      if (!t) return respond.fail(t.message()), true;
      w->set_title(*t);
    } else if (c == "set_fullscreen" || c == "set_always_on_top") {
      auto v = args::boolean(call, c == "set_fullscreen" ? "fullscreen" : "alwaysOnTop");
      if (!v) return respond.fail(v.message()), true;
      if (c == "set_fullscreen") w->set_fullscreen(*v); else w->set_always_on_top(*v);
    } else if (c == "outer_position") {
      int x, y;
      w->position(x, y);
      return respond.ok({{"x", x}, {"y", y}}), true;
    } else if (c == "inner_size") {
      int wd, ht;
      w->size(wd, ht);
      return respond.ok({{"width", wd}, {"height", ht}}), true;
    } else if (c == "current_monitor") {
      auto m = w->current_monitor();
      if (!m) return respond.ok(nullptr), true;
      return respond.ok({{"name", m->name}, {"position", {{"x", m->x}, {"y", m->y}}},
                         {"size", {{"width", m->width}, {"height", m->height}}}, {"scaleFactor", m->scale}}), true;
    } else if (c == "available_monitors") {
      Json out = Json::array();
      for (auto& m : monitors())
        out.push_back({{"name", m.name}, {"position", {{"x", m.x}, {"y", m.y}}},
                       {"size", {{"width", m.width}, {"height", m.height}}}, {"scaleFactor", m.scale}});
      return respond.ok(out), true;
    } else {
      return false;
    }
    respond.ok(nullptr);
    return true;
  }
  if (call.plugin == "webview" && call.command == "set_webview_zoom") {
    auto v = args::number(call, "value");
    if (!v) return respond.fail(v.message()), true;
    auto* w = static_cast<GtkWindowImpl*>(self);
    webkit_web_view_set_zoom_level(w->view(), *v);
    respond.ok(nullptr);
    return true;
  }
  return false;
}

// The application-level window commands that every desktop of this platform needs.
bool GtkApp::core_app_command(Call& call, const Responder& respond) {
  if (call.command == "can_keep_windows_above") {
    // Only an X11 window manager that announces the hint keeps windows above others.
    bool can = false;
    GdkDisplay* display = gdk_display_get_default();
    if (display && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0)
      can = gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                                gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"));
    respond.ok(can);
    return true;
  }
  if (call.command == "window_keep_above") {
    auto label = args::string(call, "label");
    if (!label) return respond.fail(label.message()), true;
    auto above = args::boolean(call, "above");
    if (!above) return respond.fail(above.message()), true;
    Window* w = window(*label);
    if (!w) return respond.fail("window not found"), true;
    w->set_always_on_top(*above);
    respond.ok(true);
    return true;
  }
  return false;
}

void GtkApp::dispatch(Call& call, Responder responder) {
  if (call.plugin.empty()) {
    if (core_app_command(call, responder)) return;
    if (!parts_->invoke_handler) return responder.fail(not_found_message(call.command));
    parts_->invoke_handler(*this, call, std::move(responder));
    return;
  }
  const std::string full = call.full_name();
  if (config_->capabilities.admits && !config_->capabilities.admits(call.window, full))
    return responder.fail("Command " + full + " not allowed by ACL");
  if (core_command(call, responder)) return;
  for (auto& p : plugins_) {
    if (p.name() != call.plugin) continue;
    auto it = p.commands().find(call.command);
    if (it == p.commands().end()) break;
    it->second(*this, call, std::move(responder));
    return;
  }
  responder.fail(not_found_message(full));
}

}  // namespace

std::unique_ptr<App> make_app(std::shared_ptr<const Config> config, std::unique_ptr<Builder::Parts> parts,
                              std::vector<std::function<void(App&)>>& pending_state, Status& status) {
  auto app = std::make_unique<GtkApp>(std::move(config), std::move(parts));
  status = app->init();
  if (!status) return nullptr;
  status = app->setup_plugins(pending_state);
  if (!status) return nullptr;
  return app;
}

Status start_app(App& app_base) {
  auto& app = static_cast<GtkApp&>(app_base);
  for (const auto& wc : app.config().windows) {
    auto w = app.create_window(wc);
    if (!w) return w.error();
  }
  if (app.parts().setup) {
    Status s = app.parts().setup(app);
    if (!s) return fail("error encountered during setup hook: " + s.message());
  }
  return {};
}

int run_app(App& app) { return static_cast<GtkApp&>(app).run_loop(); }

}  // namespace gtk

// ---------------------------------------------------------------------------------------
// Builder

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(CommandFn fn) {
  parts_->invoke_handler = std::move(fn);
  return *this;
}
Builder& Builder::on_permission(std::function<Permission(App&, const PermissionRequest&)> fn) {
  parts_->permission = std::move(fn);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(App&, const WindowEvent&)> fn) {
  parts_->window_events.push_back(std::move(fn));
  return *this;
}
Builder& Builder::setup(std::function<Status(App&)> fn) {
  parts_->setup = std::move(fn);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(std::shared_ptr<const Config> config) {
  Status status;
  auto app = gtk::make_app(std::move(config), std::move(parts_), pending_state_, status);
  parts_ = std::make_unique<Parts>();
  if (!app) return status.error();
  return app;
}

int run(App& app) {
  // The configured windows and the setup hook come once the loop is about to run.
  Status started = gtk::start_app(app);
  if (!started) {
    std::cerr << "Failed to setup app: " << started.message() << std::endl;
    std::abort();
  }
  return gtk::run_app(app);
}

}  // namespace webhost
