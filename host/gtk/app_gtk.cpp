/*
 * Runs the GTK application: it owns the windows by label, the plugins, two thread pools and a
 * queue of work to run on the main thread. The WebKit context is created lazily, when the first
 * window needs it. Builder gathers plugins and hooks into Parts, and build makes a GtkApp, calls
 * init, then sets up plugins. run then opens the configured windows, calls the setup hook and
 * enters the loop. When the loop ends, plugin exit hooks run and end_web tears the web side down,
 * waiting for helper processes. Work from other threads reaches the windows only through
 * run_on_main.
 */
#include "app_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "gst/bundled_plugins.h"
#include "test_seams.h"
#include "window_gtk.h"

// From gdk/gdkx.h, whose Xlib macros (Status, Bool) clash with the host's names.
extern "C" gboolean gdk_x11_screen_supports_net_wm_hint(GdkScreen* screen, GdkAtom property);

namespace webhost {
namespace gtk {

// The worker pool is fixed at the hardware thread count, and at least 2. The blocking pool starts
// empty and grows up to 64 threads.
GtkApp::GtkApp(std::shared_ptr<const Config> config, std::unique_ptr<Builder::Parts> parts)
    : parts_(std::move(parts)),
      workers_(std::max(2u, std::thread::hardware_concurrency()), std::max(2u, std::thread::hardware_concurrency()),
               "webhost-worker"),
      blocking_(0, 64, "webhost-blocking") {
  config_ = std::move(config);
  origin_ = config_->scheme + "://localhost";
  router_ = std::make_unique<Router>(origin_, config_->capabilities.admits, parts_->app_commands,
                                     Router::lookup_in(plugins_));
}

GtkApp::~GtkApp() = default;

Status GtkApp::init() {
  // Ignored so that writing to a closed socket returns an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  // Fails when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) return fail("No display is available to open windows on.");
  return {};
}

// The web context costs seconds on a cold or busy machine, so it is made when the first
// window needs it: a second launch hands over and leaves without ever paying for it.
Status GtkApp::init_web() {
  // Returns early once made, so each create_window may call it freely.
  if (context_) return {};
  auto data = data_dir();
  auto cache = cache_dir();
  if (!data) return data.error();
  if (!cache) return cache.error();
  // Web processes inherit the environment: the plugin path must be set before the first.
  std::string gst_plugins = gst::use_bundled_plugins();
  auto dm = adopt(webkit_website_data_manager_new("base-data-directory", (data->string() + "/webview").c_str(),
                                                  "base-cache-directory", (cache->string() + "/webview").c_str(),
                                                  nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(dm.get()));
  WebKitWebContext* context = context_.get();
  // Any value of the variable turns the sandbox on. The bundled plugin folder is then exposed
  // inside the sandbox.
  if (g_getenv("WEBHOST_SANDBOX")) webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (!gst_plugins.empty() && webkit_web_context_get_sandbox_enabled(context))
    webkit_web_context_add_path_to_sandbox(context, gst_plugins.c_str(), TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The app's scheme is registered as secure and CORS-enabled, so pages served from it are treated
  // like a secure origin.
  webkit_web_context_register_uri_scheme(context, config_->scheme.c_str(), on_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, config_->scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, config_->scheme.c_str());
  start_extension_road();
  enable_automation();
  return {};
}

Status GtkApp::setup_plugins(std::vector<std::function<void(App&)>>& pending_state) {
  // Pending state runs before any plugin setup. The event plugin is placed first, ahead of the
  // builder's plugins.
  for (auto& s : pending_state) s(*this);
  plugins_.push_back(event_plugin());
  for (auto& p : parts_->plugins) plugins_.push_back(std::move(p));
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    // Setups run in list order, and the first failure stops the rest.
    if (!plugins_[i].setup_fn()) continue;
    Status s = plugins_[i].setup_fn()(*this);
    if (!s) return fail("failed to setup plugin `" + plugins_[i].name() + "`: " + s.message());
  }
  // The first plugin that serves files decides which media files are admitted.
  for (auto& p : plugins_)
    if (p.files_fn() && !files_) files_ = p.files_fn();
  return {};
}

Status GtkApp::add_plugin(Plugin plugin) {
  // Names must be unique. A plugin whose setup fails is removed again.
  for (auto& p : plugins_)
    if (p.name() == plugin.name()) return fail("plugin `" + plugin.name() + "` is already registered");
  plugins_.push_back(std::move(plugin));
  Plugin& p = plugins_.back();
  if (p.setup_fn()) {
    Status s = p.setup_fn()(*this);
    if (!s) {
      // The name is copied because p refers into the vector, which pop_back shrinks.
      std::string name = p.name();
      plugins_.pop_back();
      return fail("failed to setup plugin `" + name + "`: " + s.message());
    }
  }
  return {};
}

Status GtkApp::start() {
  // Windows open in configured order, and the first failure aborts start before the setup hook
  // runs.
  for (const auto& wc : config_->windows) {
    auto w = create_window(wc);
    if (!w) return w.error();
  }
  if (parts_->setup) {
    Status s = parts_->setup(*this);
    if (!s) return fail("error encountered during setup hook: " + s.message());
  }
  return {};
}

int GtkApp::run_loop() {
  seams::start_test_control(*this);
  // A request to end (the session ending, a kill, Ctrl+C) ends the loop as closing the last
  // window does, so that what pages stored is written out before the host goes.
  std::vector<guint> quits;
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    quits.push_back(g_unix_signal_add(sig, [](gpointer self) -> gboolean {
      // exit only queues the quit, so doing it from a signal source is fine. CONTINUE keeps the
      // handler for repeat signals until it is removed after the loop.
      static_cast<GtkApp*>(self)->exit(0);
      return G_SOURCE_CONTINUE;
    }, this));
  gtk_main();
  // Plugin exit hooks run before the web side goes, while windows still exist.
  for (auto& p : plugins_)
    if (p.exit_fn()) p.exit_fn()(*this);
  end_web();
  for (guint id : quits) g_source_remove(id);
  return exit_code_;
}

namespace {

// The host's own WebKit helper processes still running (a zombie counts as ended).
std::vector<pid_t> webkit_helpers() {
  std::vector<pid_t> out;
  std::error_code ec;
  // Children of every thread of this process are read, since a child is listed under the thread
  // that started it.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind("WebKit", 0) == 0) out.push_back(pid);
    }
  }
  return out;
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state field follows the last ')' because the command name itself may hold ')' or spaces.
  // Example: "42 (WebKitNetworkProcess) S ..." yields 'S', which counts as running; 'Z' and 'X'
  // don't.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

}  // namespace

// WebKit's network process keeps pages' local storage and writes it to disk only a while after
// a change, and it doesn't outlive the host: ending with a page's last writes still held there
// loses them. Letting the pages and the web context go makes it write everything out and end,
// which the host waits for (a bounded while) before it ends itself.
void GtkApp::end_web() {
  if (!context_) return;
  // Pointers are collected first so that entries removed during destroy don't disturb the
  // iteration.
  std::vector<GtkWindowImpl*> open;
  for (auto& [label, w] : windows_) open.push_back(w.get());
  for (GtkWindowImpl* w : open) w->destroy();
  // Helpers are listed before the context is dropped, while they still exist as children.
  std::vector<pid_t> helpers = webkit_helpers();
  context_.reset();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto busy = [&] {
    for (pid_t pid : helpers)
      if (running(pid)) return true;
    return false;
  };
  // Polls every 10 ms for up to 10 seconds, pumping pending main-loop work between checks so
  // WebKit's shutdown messages and deferred deletions get handled.
  while (busy() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void GtkApp::exit(int code) {
  // The code is set at once. The quit goes through the main queue, so exit works from any thread,
  // and it does nothing if the loop isn't running.
  exit_code_ = code;
  run_on_main([] { if (gtk_main_level() > 0) gtk_main_quit(); });
}

// Events reach pages as JSON text, which keeps the order of an ordered payload's keys.
void GtkApp::emit(const std::string& event, const Json& payload, const std::string& from) {
  emit_text(event, json_text(payload), from);
}

void GtkApp::emit_text(const std::string& event, std::string text, const std::string& from) {
  // Runs on the main thread and sends to every open window.
  run_on_main([this, event, text = std::move(text), from] {
    for (auto& [label, w] : windows_)
      w->call("window.__webhost && window.__webhost.dispatch(event, payload, from)",
              {{"event", event}, {"payload", text}, {"from", from}});
  });
}

void GtkApp::emit_to(const std::string& label, const std::string& event, const Json& payload, const std::string& from) {
  std::string text = json_text(payload);
  // The window is looked up when the job runs. If it has closed by then, the event is dropped.
  run_on_main([this, label, event, text, from] {
    if (GtkWindowImpl* w = impl_named(label))
      w->call("window.__webhost && window.__webhost.dispatch(event, payload, from)",
              {{"event", event}, {"payload", text}, {"from", from}});
  });
}

std::function<void(const std::string&)> GtkApp::channel_sink(const std::string& label, std::int64_t id) {
  GtkWindowImpl* w = impl_named(label);
  // The page generation at creation is captured. Batches stop as soon as the window closes or
  // loads a new page, so they never reach a later page.
  std::uint64_t generation = w ? w->generation() : 0;
  return [this, label, generation, id](const std::string& batch) {
    GtkWindowImpl* w = impl_named(label);
    if (!w || w->generation() != generation) return;
    w->call("window.__webhost && window.__webhost.channelBatch(id, batch)", {{"id", std::to_string(id)}, {"batch", batch}});
  };
}

Window* GtkApp::window(const std::string& label) { return impl_named(label); }

std::vector<Window*> GtkApp::windows() {
  std::vector<Window*> out;
  for (auto& [l, w] : windows_) out.push_back(w.get());
  return out;
}

GtkWindowImpl* GtkApp::impl_named(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWindowImpl* GtkApp::impl_for(WebKitWebView* view) {
  for (auto& [l, w] : windows_)
    if (w->view() == view) return w.get();
  return nullptr;
}

Result<Window*> GtkApp::create_window(const WindowConfig& config) {
  if (config.label.empty()) return fail("A window needs a label.");
  // Labels are keys of windows_ and must be non-empty and unique.
  if (windows_.count(config.label)) return fail("a window with label `" + config.label + "` already exists");
  if (Status web = init_web(); !web) return web.error();
  auto w = std::make_unique<GtkWindowImpl>(*this, config);
  GtkWindowImpl* raw = w.get();
  // The window is stored before the window-ready hooks run, so they can find it by label. The page
  // loads only after all of them.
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
  GtkWindowImpl* raw = it->second.release();
  windows_.erase(it);
  tokens_.revoke(label);
  g_idle_add([](gpointer p) -> gboolean { delete static_cast<GtkWindowImpl*>(p); return G_SOURCE_REMOVE; }, raw);
  // Closing the last window ends the loop.
  if (windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
}

void GtkApp::window_event(const WindowEvent& e) {
  // Plugin handlers run first, then builder hooks, then the destroyed broadcast.
  for (auto& p : plugins_)
    if (p.window_event_fn()) p.window_event_fn()(*this, e);
  for (auto& hook : parts_->window_events) hook(*this, e);
  // Pages that opened a window learn when it is gone.
  if (e.kind == WindowEventKind::Destroyed) emit("webhost://window-destroyed", Json{{"label", e.label}}, "");
}

Permission GtkApp::ask_permission(const PermissionRequest& req) {
  // Without a hook, the answer is Default.
  if (!parts_->permission) return Permission::Default;
  return parts_->permission(*this, req);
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
    // GDK geometry is in logical units, so it is scaled to device pixels. Example: 1920x1080 at
    // scale 2 gives 3840x2160. A monitor without a model is named "Monitor 1", "Monitor 2" and so
    // on.
    out.push_back({model ? model : ("Monitor " + std::to_string(i + 1)), r.x * s, r.y * s, r.width * s, r.height * s,
                   double(s), gdk_monitor_is_primary(m) != 0});
  }
  return out;
}

// Only an X11 window manager that announces the hint keeps windows above others.
bool GtkApp::can_keep_windows_above() const {
  GdkDisplay* display = gdk_display_get_default();
  // The type name is compared so that on other back ends, such as Wayland, the X11 call is never
  // reached.
  if (!display || std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") != 0) return false;
  return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                             gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"));
}

void GtkApp::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  // Only one idle source is pending at a time, however many jobs are queued.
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
    // The flag is cleared under the lock in the same step as the swap, so a job posted while this
    // batch runs schedules a fresh drain. Jobs run outside the lock and may themselves call
    // run_on_main.
    app->drain_scheduled_ = false;
  }
  for (auto& j : jobs) j();
  return G_SOURCE_REMOVE;
}

std::filesystem::path GtkApp::executable_dir() const {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the working directory when the link can't be read.
  return ec ? std::filesystem::current_path() : p.parent_path();
}

Result<std::filesystem::path> GtkApp::user_dir(const char* base) {
  std::error_code ec;
  // Example: base "~/.local/share" with identifier "app" gives ~/.local/share/app, created along
  // with any missing parents.
  std::filesystem::path p = std::filesystem::path(base) / config_->identifier;
  std::filesystem::create_directories(p, ec);
  if (ec) return fail("Couldn't create the folder " + p.string() + ": " + ec.message());
  return p;
}

Caller GtkApp::caller_of(const GtkWindowImpl* w) const {
  // A null window gives an empty caller.
  if (!w) return {};
  return {w->label(), w->generation(), w->url()};
}

void GtkApp::route(const Caller& caller, std::string_view name, std::map<std::string, std::string> headers, Bytes body,
                   Responder respond) {
  router_->route(*this, caller, name, std::move(headers), std::move(body), std::move(respond));
}

// The host's own plugin: events between pages, and the close request a page takes itself.
Plugin GtkApp::event_plugin() {
  Plugin p("event");
  p.command("emit", [this](App&, Call& call, Responder respond) {
    auto event = args::string(call, "event");
    if (!event) return respond.fail(event.message());
    Json payload = call.args.value("payload", Json());
    // A string "target" sends only to that window label, and anything else broadcasts. The
    // sender's window label goes along as from.
    if (call.args.contains("target") && call.args["target"].is_string())
      emit_to(call.args["target"].get<std::string>(), *event, payload, call.window);
    else
      emit(*event, payload, call.window);
    respond.ok(nullptr);
  });
  p.command("listen", [this](App&, Call& call, Responder respond) {
    auto event = args::string(call, "event");
    if (!event) return respond.fail(event.message());
    GtkWindowImpl* w = impl_named(call.window);
    if (!w) return respond.fail("window not found");
    // The page receives the id that listen returns and later passes it back as eventId to
    // unlisten.
    respond.ok(w->listen(*event));
  });
  p.command("unlisten", [this](App&, Call& call, Responder respond) {
    auto event = args::string(call, "event");
    if (!event) return respond.fail(event.message());
    GtkWindowImpl* w = impl_named(call.window);
    if (!w) return respond.fail("window not found");
    auto id = args::number(call, "eventId");
    if (!id) return respond.fail(id.message());
    w->unlisten(static_cast<std::int64_t>(*id));
    respond.ok(nullptr);
  });
  return p;
}

}  // namespace gtk

// ---------------------------------------------------------------------------------------
// Builder

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// Plugins and window-event hooks accumulate. on_permission and setup replace any earlier value.
// Each call returns the builder for chaining.
Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::app_commands(AppCommands commands) {
  parts_->app_commands = std::make_shared<const AppCommands>(std::move(commands));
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
  auto app = std::make_unique<gtk::GtkApp>(std::move(config), std::move(parts_));
  // Parts moved into the app are replaced with empty ones, so the builder stays in a valid state.
  parts_ = std::make_unique<Parts>();
  if (Status s = app->init(); !s) return s.error();
  if (Status s = app->setup_plugins(pending_state_); !s) return s.error();
  return std::unique_ptr<App>(std::move(app));
}

int run(App& app_base) {
  // Assumes the app came from Builder::build.
  auto& app = static_cast<gtk::GtkApp&>(app_base);
  // The configured windows and the setup hook come once the loop is about to run.
  Status started = app.start();
  if (!started) {
    std::cerr << "Failed to setup app: " << started.message() << std::endl;
    // A failed start ends the process without entering the loop.
    std::abort();
  }
  return app.run_loop();
}

}  // namespace webhost
