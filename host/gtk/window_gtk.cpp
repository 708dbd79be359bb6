/*
 * GtkWindowImpl wraps one GTK toplevel holding one WebKit view, with its own content manager,
 * settings and start-up scripts, and turns GTK and WebKit signals into app window events,
 * permission questions and message handling. Each committed page raises a generation number; that
 * number resets the page's native listens and picks the assets script installed for the next page.
 * Closing always goes through a delete event. If the current page listens for the close request,
 * the host dispatches it to the page and keeps the window open. It destroys the window itself if
 * that dispatch fails, or if the page does not take it in within kCloseAnswerMs. Destruction
 * reports to the app, whose forget_window deletes this object.
 */
#include "window_gtk.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "app_gtk.h"
#include "bootstrap_js.h"
#include "canvas_capture.h"
#include "test_seams.h"
#include "webhost/glib_ptr.h"

namespace webhost::gtk {

namespace {

// Path under the app origin to which the page's bootstrap script sends IPC requests; it is spliced
// in as __IPC_BASE__.
constexpr const char* kIpcPrefix = "/__webhost/ipc/";
// A page that listens to this event closes its window itself (`plugin:window|destroy`).
constexpr const char* kCloseRequested = "webhost://close-requested";
// How long a page has to take a close request in before the host closes the window anyway:
// only a page that is hung or gone misses it, since taking it in is one synchronous call.
constexpr guint kCloseAnswerMs = 5000;

// Names one close request by window label and ask number, so late callbacks look the window up
// again by label and ignore asks that a newer one has replaced.
struct CloseAsk {
  GtkApp* app;
  std::string label;
  std::uint64_t ask;
};

// Quotes and escapes a string as a JSON literal so it can be spliced into script source; a label
// a"b becomes "a\"b" with the quote escaped.
std::string json_literal(const std::string& s) { return Json(s).dump(); }

// Paints a window and its webview in one colour, so nothing else shows before the page draws.
void apply_background(GtkWindow* window, WebKitWebView* view, const Rgba& c) {
  // GDK wants channels in 0..1, so each 8-bit value is divided by 255.
  const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  // CSS alpha is written as a decimal with three places, derived from the 0..255 byte: 255 gives
  // 1.000, and 128 gives 0.501 because 128*1000/255 truncates to 501.
  g_autofree char* css = g_strdup_printf("window { background-color: rgba(%u, %u, %u, %u.%03u); }", c.r, c.g, c.b,
                                         c.a / 255u, c.a % 255u * 1000u / 255u);
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// "#rrggbbaa" of a colour, for the test control's window list.
std::string colour_text(const GdkRGBA& c) {
  // Rounds each 0..1 channel to the nearest byte: 0.5 gives 128, and 1.0 gives 255.
  auto byte = [](double v) { return static_cast<unsigned>(v * 255.0 + 0.5); };
  g_autofree char* text = g_strdup_printf("#%02x%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
  return text;
}

}  // namespace

Json GtkWindowImpl::backgrounds() const {
  GdkRGBA page{};
  webkit_web_view_get_background_color(view_, &page);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
  GdkRGBA* frame = nullptr;
  // The colour comes back as a newly allocated copy, freed below; if there is none, the window
  // entry is an empty string.
  gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &frame, nullptr);
  Json out{{"window", frame ? colour_text(*frame) : ""}, {"view", colour_text(page)}};
  if (frame) gdk_rgba_free(frame);
  return out;
}

GtkWindowImpl::GtkWindowImpl(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  // Hints are set only when some minimum is given; a missing one becomes 0.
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
  // The window is moved only when both coordinates are given.
  if (config_.x && config_.y) gtk_window_move(window_, *config_.x, *config_.y);

  // The content manager and settings are made before the view, since the view takes them at
  // construction and the start-up scripts must be in place before the first load.
  auto ucm = adopt(make_content_manager());
  auto settings = adopt(make_settings());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context(), "user-content-manager",
                                       ucm.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       app_.automation() && config_.label.starts_with("automation"), nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (config_.background) apply_background(window_, view_, *config_.background);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // Zoom keys are connected only when the config asks for them.
  if (config_.zoom_hotkeys) g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  // Runs before anything is shown, so an exit-on-show hook can see the window's first map event.
  seams::window_made(window_, config_.label);
  // Only the view is shown here; the window itself appears through show(), which load() calls when
  // the config makes it visible.
  gtk_widget_show(GTK_WIDGET(view_));
}

WebKitUserContentManager* GtkWindowImpl::make_content_manager() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Kept so prepare_next_page can swap the assets script in this manager on every page commit.
  ucm_ = ucm;
  std::string boot = kBootstrapScript;
  auto put = [&boot](const std::string& what, const std::string& with) {
    auto pos = boot.find(what);
    boot.replace(pos, what.size(), with);
  };
  // Each placeholder is replaced with a JSON literal, so quotes in the label or origin stay inside
  // the string.
  put("__LABEL__", json_literal(config_.label));
  put("__IPC_BASE__", json_literal(app_.origin() + kIpcPrefix));
  auto add_script = [ucm](const std::string& src) {
    // Scripts go into the top frame only and run at document start, before the page's own scripts.
    WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  add_script(boot);
  // Page messages arrive on the "webhost" handler together with a reply object; the detailed
  // signal below routes them to on_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "webhost", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::webhost", G_CALLBACK(on_message), this);
  // Plugin start-up scripts are added after the bootstrap.
  for (auto& p : app_.plugins())
    for (auto& s : p.init_scripts()) add_script(s);
  // Installs the assets script for the first document, which will be generation 1.
  prepare_next_page();
  return ucm;
}

void GtkWindowImpl::prepare_next_page() {
  // Built for generation_ + 1 because it must be in place before the next document commits;
  // on_load_changed then raises generation_ to match. At construction generation_ is 0, so the
  // first page gets the script for generation 1.
  std::string script = app_.assets_script(config_.label, generation_ + 1);
  // The previous script is removed first, so at most one assets script is present; an empty script
  // leaves none.
  if (assets_script_) webkit_user_content_manager_remove_script(ucm_, assets_script_.get());
  assets_script_.reset();
  if (script.empty()) return;
  assets_script_.reset(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm_, assets_script_.get());
}

WebKitSettings* GtkWindowImpl::make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, app_.config().devtools);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (config_.canvas_capture) allow_canvas_capture(settings);
  seams::adjust_settings(settings);
  return settings;
}

std::string GtkWindowImpl::url() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : config_.url;  // before the first load: the page it is about to load
}

void GtkWindowImpl::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void GtkWindowImpl::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_); else gtk_window_unfullscreen(window_);
  fullscreen_ = on;
}

void GtkWindowImpl::set_position(int x, int y) {
  // Callers work in device pixels and GTK in logical ones: at scale 2, x=300 moves the window to
  // 150, and position() multiplies back.
  double s = scale_factor();
  gtk_window_move(window_, static_cast<int>(x / s), static_cast<int>(y / s));
}

void GtkWindowImpl::position(int& x, int& y) const {
  gtk_window_get_position(window_, &x, &y);
  double s = scale_factor();
  x = static_cast<int>(x * s);
  y = static_cast<int>(y * s);
}

bool GtkWindowImpl::minimized() const {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  // Before the window is realised there is no GdkWindow, and the window counts as not minimised.
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkWindowImpl::set_maximized(bool on) {
  if (on) gtk_window_maximize(window_); else gtk_window_unmaximize(window_);
}

void GtkWindowImpl::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWindowImpl::load() {
  std::string url = config_.url;
  // A relative path is resolved against the app origin: "index.html" and "/index.html" both become
  // origin + "/index.html". Anything with a scheme, or starting with about:, loads as given.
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
  // The synthetic delete event goes through GTK's normal dispatch, so on_delete runs just as for
  // the title-bar button, and GTK destroys the window unless a handler stops it.
  std::unique_ptr<GdkEvent, ReleaseWith<gdk_event_free>> ev(gdk_event_new(GDK_DELETE));
  ev->any.window = GDK_WINDOW(g_object_ref(gw));  // the event's own reference, freed with it
  ev->any.send_event = TRUE;
  gtk_main_do_event(ev.get());
}

void GtkWindowImpl::call(const char* body, std::initializer_list<std::pair<const char*, std::string>> args) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // Each pair becomes a string argument named by its key, which body reads as a variable.
  for (auto& [k, v] : args) g_variant_builder_add(&b, "{sv}", k, g_variant_new_string(v.c_str()));
  webkit_web_view_call_async_javascript_function(view_, body, -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

void GtkWindowImpl::on_close_taken(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership of the ask made for this call, so it is freed on every return path.
  std::unique_ptr<CloseAsk> ask(static_cast<CloseAsk*>(data));
  GErrorHolder err;
  // Only success or failure matters here; the returned value is released at once.
  adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, err.out()));
  GtkWindowImpl* w = ask->app->impl_named(ask->label);
  bool failed = static_cast<bool>(err);
  // Nothing happens if the window is gone, or if a newer ask has replaced this one.
  if (!w || w->close_asks_ != ask->ask) return;
  if (failed) w->destroy();  // the page can't answer (its process is gone, or it has no bridge)
  else w->close_taken_ = true;
}

// Runs once after kCloseAnswerMs; its CloseAsk is freed by the timeout's destroy notify, not here.
gboolean GtkWindowImpl::on_close_unanswered(gpointer data) {
  auto* ask = static_cast<CloseAsk*>(data);
  GtkWindowImpl* w = ask->app->impl_named(ask->label);
  // Destroys the window only if this is still the latest ask and the page has not taken it in.
  if (w && w->close_asks_ == ask->ask && !w->close_taken_) w->destroy();
  return G_SOURCE_REMOVE;
}

std::optional<Monitor> GtkWindowImpl::current_monitor() const {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  // Falls back from the window's own monitor to the primary one (used before realisation), then to
  // the first monitor; with no monitor at all there is no result.
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  // Geometry is scaled to device pixels by the integer factor: a 1920x1080 logical monitor at
  // scale 2 reports 3840x2160.
  return Monitor{model ? model : "", r.x * s, r.y * s, r.width * s, r.height * s, double(s), gdk_monitor_is_primary(m) != 0};
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // The app hears of every close request, whether or not the page handles it.
  w->app_.window_event({WindowEventKind::CloseRequested, w->config_.label});
  // FALSE lets GTK destroy the window now; TRUE keeps it open while the page decides.
  if (!w->page_handles_close()) return FALSE;
  w->ask_page_to_close();
  return TRUE;
}

std::int64_t GtkWindowImpl::listen(const std::string& event) {
  // Called for its side effect: listens left from an earlier document are cleared before this one
  // is added.
  page_handles_close();  // forgets the listens of an earlier document
  // Ids start at 1 and only grow, so an id is not reused within the window.
  std::int64_t id = next_listen_++;
  listens_[id] = event;
  return id;
}

void GtkWindowImpl::unlisten(std::int64_t id) { listens_.erase(id); }

bool GtkWindowImpl::page_handles_close() {
  // Listens belong to the document that made them; once the generation has moved on, they are
  // dropped.
  if (listens_generation_ != generation_) {
    listens_.clear();
    listens_generation_ = generation_;
  }
  for (auto& [id, event] : listens_)
    if (event == kCloseRequested) return true;
  return false;
}

void GtkWindowImpl::ask_page_to_close() {
  // Each ask gets a new number, so callbacks of an earlier ask are ignored; close_taken_ is reset
  // so this ask's timeout can act.
  std::uint64_t ask = ++close_asks_;
  close_taken_ = false;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(kCloseRequested));
  // The payload is JSON text, so "null" stands for a null payload.
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string("null"));
  g_variant_builder_add(&b, "{sv}", "from", g_variant_new_string(""));
  // No `window.__webhost &&` guard: a page without the bridge fails the call and is closed.
  webkit_web_view_call_async_javascript_function(view_, "window.__webhost.dispatch(event, payload, from)", -1,
                                                 g_variant_builder_end(&b), nullptr, nullptr, nullptr, on_close_taken,
                                                 new CloseAsk{&app_, config_.label, ask});
  // Two separate CloseAsk records are made: one is owned by the script completion and one by the
  // timeout, and each is freed on its own path.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kCloseAnswerMs, on_close_unanswered, new CloseAsk{&app_, config_.label, ask},
                     [](gpointer p) { delete static_cast<CloseAsk*>(p); });
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Copied because forget_window deletes w, and config_ with it.
  std::string label = w->config_.label;
  w->app_.window_event({WindowEventKind::Destroyed, label});
  w->app_.forget_window(label);  // deletes w
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  int x, y, width, height;
  w->position(x, y);
  w->size(width, height);
  // last_* start at INT_MIN and -1, so the first configure reports both Moved and Resized; later
  // ones report only what changed.
  if (x != w->last_x_ || y != w->last_y_) {
    w->last_x_ = x, w->last_y_ = y;
    w->app_.window_event({WindowEventKind::Moved, w->config_.label, x, y, width, height});
  }
  if (width != w->last_w_ || height != w->last_h_) {
    w->last_w_ = width, w->last_h_ = height;
    w->app_.window_event({WindowEventKind::Resized, w->config_.label, x, y, width, height});
  }
  (void)e;
  // FALSE lets GTK go on with its own handling of the event.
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
  // Other decision types, such as responses, are left to WebKit's default handling.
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
    // The first plugin whose navigation function rejects the URI blocks the navigation; plugins
    // without such a function are skipped.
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
  // App pages are reported under the app origin rather than their full URI; other pages are
  // reported under their URI, which is empty before any load.
  req.origin = is_app_page(w->app_.origin(), page) ? w->app_.origin() : page;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A display request is counted as DisplayCapture and never as Camera, even if it also reports
    // video. One request may carry several kinds, such as microphone and camera together.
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
    // Default leaves the request to WebKit's own handling.
    case Permission::Default: return FALSE;
  }
  return FALSE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document: channels and the road token of the old one are gone, and the next
  // document's scripts carry a token of its own (a page navigates only after the host has
  // decided on it, so the new script is in place by then).
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // After this increment, generation_ matches the assets script already installed for the new
    // document, and prepare_next_page installs the one for generation_ + 1.
    ++w->generation_;
    w->app_.page_changed(w->config_.label, w->generation_);
    w->prepare_next_page();
  }
}

gboolean GtkWindowImpl::on_key(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Only Ctrl combinations are handled here; any other key passes on.
  if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
  double z = webkit_web_view_get_zoom_level(w->view_);
  switch (e->keyval) {
    // Each step scales by 1.1 within 0.2..5: from 1.0, plus gives 1.1 and minus gives about 0.909,
    // while Ctrl+0 resets to 1.
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: z = std::min(5.0, z * 1.1); break;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract: z = std::max(0.2, z / 1.1); break;
    case GDK_KEY_0: case GDK_KEY_KP_0: z = 1.0; break;
    default: return FALSE;
  }
  webkit_web_view_set_zoom_level(w->view_, z);
  return TRUE;
}


gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  handle_message(w->app_, *w, value, reply);
  // Returning TRUE tells WebKit that this handler has taken the reply object.
  return TRUE;
}

}  // namespace webhost::gtk
