// The desktop webview host: an application built from plugins, hooks and managed state,
// windows with webviews serving pages from a custom secure scheme, IPC commands, events
// and message channels. Knows nothing of any particular application.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "webhost/config.h"
#include "webhost/ipc.h"
#include "webhost/result.h"

namespace webhost {

class App;
class Window;

// A message channel created by a page and passed to a command as an argument
// (`{"__channel": id}`). Messages arrive in order; sending works from any thread and is
// dropped silently once the page that made the channel is gone.
class Channel {
 public:
  Channel() = default;
  static Result<Channel> from_arg(App& app, const Call& call, const std::string& key);
  void send(Json message) const;
  void send_ordered(const OrderedJson& message) const;  // keys in the order written
  bool valid() const { return static_cast<bool>(impl_); }
  struct Impl;

 private:
  static void send_text(const std::shared_ptr<Impl>& impl, std::string text);
  std::shared_ptr<Impl> impl_;
};

using CommandFn = std::function<void(App&, Call&, Responder)>;

// Media files pages may play and seek through the host's loopback road: the file to open
// for an absolute path, or why not. Runs on the road's own thread.
using FileAdmission = std::function<Result<std::filesystem::path>(const std::string& path)>;

// The application's own commands (names without "plugin:"), each in its access class.
// The one class there is: the application's own pages may call them from any window
// without a permission (no admission entry names them). Adding a command is one line in
// the application's table.
class AppCommands {
 public:
  enum class Access { AnyWindow };
  struct Entry {
    Access access;
    CommandFn fn;
  };
  using List = std::initializer_list<std::pair<const char*, CommandFn>>;

  AppCommands& any_window(List commands) {
    for (auto& [name, fn] : commands) entries_[name] = Entry{Access::AnyWindow, fn};
    return *this;
  }
  template <class Map>
  AppCommands& any_window(const Map& commands) {
    for (auto& [name, fn] : commands) entries_[std::string(name)] = Entry{Access::AnyWindow, fn};
    return *this;
  }
  // Matched whole and case-sensitively.
  const Entry* find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

enum class PermissionKind { Microphone, Camera, DisplayCapture, DeviceInfo, Notification, Geolocation, Other };
enum class Permission { Allow, Deny, Default };

struct PermissionRequest {
  std::string window;
  std::string origin;  // origin of the asking page
  std::vector<PermissionKind> kinds;
};

enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, Focused, Blurred };
struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels where meaningful
};

class Plugin {
 public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // Command handler: runs on the first thread; long work moves to App::spawn / spawn_blocking.
  Plugin& command(std::string name, CommandFn fn) { commands_[std::move(name)] = std::move(fn); return *this; }
  // Runs once while the application is built, in registration order; an error ends the start.
  Plugin& setup(std::function<Status(App&)> fn) { setup_ = std::move(fn); return *this; }
  // Navigation hook: false refuses the navigation.
  Plugin& on_navigation(std::function<bool(Window&, const std::string& url)> fn) { navigation_ = std::move(fn); return *this; }
  // Script run in the top frame of every page before the page's own scripts.
  Plugin& js_init_script(std::string script) { init_scripts_.push_back(std::move(script)); return *this; }
  // Called when the event loop exits.
  Plugin& on_exit(std::function<void(App&)> fn) { exit_ = std::move(fn); return *this; }
  // Called once for every window the host creates, before its page loads and before it shows.
  Plugin& on_window_ready(std::function<void(App&, Window&)> fn) { window_ready_ = std::move(fn); return *this; }
  // Every window event of every window, on the first thread.
  Plugin& on_window_event(std::function<void(App&, const WindowEvent&)> fn) { window_event_ = std::move(fn); return *this; }
  // Files every page may fetch at `window.__webhostAssets.base` + the encoded absolute path
  // (its own address: the page's token is in it); one plugin of an application serves them.
  Plugin& serve_files(FileAdmission admit) { files_ = std::move(admit); return *this; }

  // What the back end reads.
  const std::unordered_map<std::string, CommandFn>& commands() const { return commands_; }
  const std::function<Status(App&)>& setup_fn() const { return setup_; }
  const std::function<bool(Window&, const std::string&)>& navigation_fn() const { return navigation_; }
  const std::vector<std::string>& init_scripts() const { return init_scripts_; }
  const std::function<void(App&)>& exit_fn() const { return exit_; }
  const std::function<void(App&, Window&)>& window_ready_fn() const { return window_ready_; }
  const std::function<void(App&, const WindowEvent&)>& window_event_fn() const { return window_event_; }
  const FileAdmission& files_fn() const { return files_; }

 private:
  std::string name_;
  std::unordered_map<std::string, CommandFn> commands_;
  std::function<Status(App&)> setup_;
  std::function<bool(Window&, const std::string&)> navigation_;
  std::vector<std::string> init_scripts_;
  std::function<void(App&)> exit_;
  std::function<void(App&, Window&)> window_ready_;
  std::function<void(App&, const WindowEvent&)> window_event_;
  FileAdmission files_;
};

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale = 1.0;
  bool primary = false;
};

// A window with its webview. Use only on the first thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::string url() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  virtual void focus() = 0;
  virtual void close() = 0;    // as if the user closed it (close-requested first)
  virtual void destroy() = 0;  // no questions asked
  virtual void set_title(const std::string& title) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool fullscreen() const = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_position(int x, int y) = 0;  // physical
  virtual void set_size(int width, int height) = 0;  // logical
  virtual void position(int& x, int& y) const = 0;  // physical
  virtual void size(int& width, int& height) const = 0;  // logical
  virtual bool maximized() const = 0;
  virtual bool minimized() const { return false; }
  virtual void set_maximized(bool on) = 0;
  virtual double scale_factor() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual void set_zoom(double level) = 0;  // the webview's zoom level, 1 = 100 %
  virtual void eval(const std::string& script) = 0;  // for tests and init
};

class App {
 public:
  virtual ~App() = default;

  const Config& config() const { return *config_; }

  // Managed state, fetched by type.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Events, from any thread. `from` is the emitting window's label (empty for native code).
  virtual void emit(const std::string& event, const Json& payload, const std::string& from = {}) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload, const std::string& from = {}) = 0;
  // An event whose payload is JSON text, sent as it is; `emit_ordered` keeps the payload's
  // keys in the order they were written.
  virtual void emit_text(const std::string& event, std::string payload, const std::string& from = {}) = 0;
  void emit_ordered(const std::string& event, const OrderedJson& payload, const std::string& from = {}) {
    emit_text(event, json_text(payload), from);
  }

  // Windows (first thread only).
  virtual Window* window(const std::string& label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual Result<Window*> create_window(const WindowConfig& config) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // Whether the window manager keeps a window above the others when asked.
  virtual bool can_keep_windows_above() const { return false; }

  // Threads.
  virtual void run_on_main(std::function<void()> fn) = 0;   // any thread → first thread, in order
  virtual void spawn(std::function<void()> fn) = 0;         // short work on the worker pool
  virtual void spawn_blocking(std::function<void()> fn) = 0;  // waiting work on the blocking pool

  // Folders named after the identifier, created on first use.
  virtual Result<std::filesystem::path> data_dir() = 0;
  virtual Result<std::filesystem::path> cache_dir() = 0;
  // The folder holding the executable (sidecars live here).
  virtual std::filesystem::path executable_dir() const = 0;

  // Registers a plugin at run time (after build); its setup runs at once.
  virtual Status add_plugin(Plugin plugin) = 0;

  // Ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;

  // Where a channel's messages go: called on the first thread with a JSON array text of
  // messages for the page channel `id` of the window `label`; drops them once that page is gone.
  virtual std::function<void(const std::string& batch)> channel_sink(const std::string& label, std::int64_t id) = 0;

 protected:
  std::shared_ptr<const Config> config_;

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;
};

// Assembles the application: plugins in order, hooks, state; then build() and run().
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(Plugin plugin);
  Builder& app_commands(AppCommands commands);  // the application's own commands (not plugin:…)
  Builder& on_permission(std::function<Permission(App&, const PermissionRequest&)> fn);
  Builder& on_window_event(std::function<void(App&, const WindowEvent&)> fn);
  Builder& setup(std::function<Status(App&)> fn);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    pending_state_.push_back([state](App& app) { app.manage<T>(state); });
    return *this;
  }

  // Creates the event loop and runs each plugin's setup once, in order; the first failure
  // is returned naming its plugin. Then creates the configured windows and calls the setup hook.
  Result<std::unique_ptr<App>> build(std::shared_ptr<const Config> config);

  // Plugin setups in order, for hosts built on another back end (tests).
  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
  std::vector<std::function<void(App&)>> pending_state_;
};

// Runs the event loop on the first thread until exit; returns the exit code.
int run(App& app);

}  // namespace webhost
