// GTK 3 + WebKitGTK 4.1 back end: the application and its event loop. Windows, scheme
// serving, each road's adapter and automation live in files of their own.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../common/page_tokens.h"
#include "../common/router.h"
#include "../common/thread_pool.h"
#include "ext_road.h"
#include "raw_road.h"
#include "webhost/app.h"
#include "webhost/glib_ptr.h"

namespace webhost {

struct Builder::Parts {
  std::vector<Plugin> plugins;
  std::shared_ptr<const AppCommands> app_commands;
  std::function<Permission(App&, const PermissionRequest&)> permission;
  std::vector<std::function<void(App&, const WindowEvent&)>> window_events;
  std::function<Status(App&)> setup;
};

namespace gtk {

class GtkWindowImpl;

class GtkApp final : public App {
 public:
  GtkApp(std::shared_ptr<const Config> config, std::unique_ptr<Builder::Parts> parts);
  ~GtkApp() override;

  Status init();
  Status setup_plugins(std::vector<std::function<void(App&)>>& pending_state);
  Status start();  // the configured windows, then the setup hook
  int run_loop();

  // App
  void emit(const std::string& event, const Json& payload, const std::string& from) override;
  void emit_to(const std::string& label, const std::string& event, const Json& payload, const std::string& from) override;
  void emit_text(const std::string& event, std::string payload, const std::string& from) override;
  Window* window(const std::string& label) override;
  std::vector<Window*> windows() override;
  Result<Window*> create_window(const WindowConfig& config) override;
  std::vector<Monitor> monitors() override;
  bool can_keep_windows_above() const override;
  void run_on_main(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override { workers_.post(std::move(fn)); }
  void spawn_blocking(std::function<void()> fn) override { blocking_.post(std::move(fn)); }
  Result<std::filesystem::path> data_dir() override { return user_dir(g_get_user_data_dir()); }
  Result<std::filesystem::path> cache_dir() override { return user_dir(g_get_user_cache_dir()); }
  std::filesystem::path executable_dir() const override;
  Status add_plugin(Plugin plugin) override;
  void exit(int code) override;
  std::function<void(const std::string& batch)> channel_sink(const std::string& label, std::int64_t id) override;

  // Used by windows and roads.
  WebKitWebContext* context() const { return context_.get(); }
  const std::string& origin() const { return origin_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  bool automation() const { return automation_; }
  GtkWindowImpl* impl_named(const std::string& label);
  GtkWindowImpl* impl_for(WebKitWebView* view);
  void window_event(const WindowEvent& e);
  void forget_window(const std::string& label);
  // The window's page `generation` replaced the earlier ones: their tokens die with them.
  void page_changed(const std::string& label, std::uint64_t generation) { tokens_.revoke_before(label, generation); }
  Permission ask_permission(const PermissionRequest& req);
  // The calling page of window `w` (none: not one of ours), for the router.
  Caller caller_of(const GtkWindowImpl* w) const;
  // Every road hands its requests here.
  void route(const Caller& caller, std::string_view name, std::map<std::string, std::string> headers, Bytes body,
             Responder respond);
  // The message road's own question: where this page sends bytes, {base, token} or null.
  Json road_for(const GtkWindowImpl& w);
  // The start-up script that gives the window's page `generation` its media files' address
  // (`window.__webhostAssets`); empty when no files are served.
  std::string assets_script(const std::string& label, std::uint64_t generation);

 private:
  Status init_web();
  void end_web();
  Result<std::filesystem::path> user_dir(const char* base);
  static gboolean drain_main_queue(gpointer self);
  // The scheme: pages from the stored web files, and the fallback command road.
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  void serve_scheme_command(WebKitURISchemeRequest* request, const std::string& path);
  // The loopback road, started when a page first asks for it.
  RawRoad* loopback();
  void start_extension_road();
  // WebKitWebDriver starts the browser it drives with "--automation"; each session then
  // asks for a webview of its own, which opens as a window labelled "automation-N".
  void enable_automation();
  Plugin event_plugin();

  std::unique_ptr<Builder::Parts> parts_;
  std::vector<Plugin> plugins_;
  std::unique_ptr<Router> router_;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  GRef<WebKitWebContext> context_;
  std::string origin_;
  ThreadPool workers_;
  ThreadPool blocking_;
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  int exit_code_ = 0;
  bool automation_ = false;
  int automation_windows_ = 0;
  PageTokens tokens_;
  FileAdmission files_;  // the media files pages may play, if a plugin serves any
  // The byte roads. Last, so they stop first.
  bool loopback_failed_ = false;
  std::unique_ptr<RawRoad> loopback_;
  std::unique_ptr<ExtRoad> extension_;
};

}  // namespace gtk
}  // namespace webhost
