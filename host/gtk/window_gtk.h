// A GTK window holding one webview, with its own content manager so a message tells
// which window sent it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "webhost/app.h"
#include "webhost/glib_ptr.h"

namespace webhost::gtk {

class GtkApp;

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkApp& app, WindowConfig config);
  ~GtkWindowImpl() override = default;

  const std::string& label() const override { return config_.label; }
  std::string url() const override;
  void show() override;
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  void focus() override { gtk_window_present(window_); }
  void close() override;
  void destroy() override { gtk_widget_destroy(GTK_WIDGET(window_)); }
  void set_title(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
  void set_fullscreen(bool on) override;
  bool fullscreen() const override { return fullscreen_; }
  void set_always_on_top(bool on) override { gtk_window_set_keep_above(window_, on); }
  void set_position(int x, int y) override;
  void set_size(int w, int h) override { gtk_window_resize(window_, w, h); }
  void position(int& x, int& y) const override;
  void size(int& w, int& h) const override { gtk_window_get_size(window_, &w, &h); }
  bool maximized() const override { return gtk_window_is_maximized(window_); }
  bool minimized() const override;
  void set_maximized(bool on) override;
  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  std::optional<Monitor> current_monitor() const override;
  void set_zoom(double level) override { webkit_web_view_set_zoom_level(view_, level); }
  void eval(const std::string& script) override;

  WebKitWebView* view() const { return view_; }
  // The background colours of the window and of its webview (where its page draws nothing).
  Json backgrounds() const;
  std::uint64_t generation() const { return generation_; }
  void load();

  // Calls a page function with string arguments passed as values, never spliced into source.
  void call(const char* body, std::initializer_list<std::pair<const char*, std::string>> args);

  // Events the current page listens to natively (only the close request matters to the host).
  std::int64_t listen(const std::string& event);
  void unlisten(std::int64_t id);
  bool page_handles_close();

 private:
  WebKitUserContentManager* make_content_manager();
  // Puts the media files' address of the window's next page into its start-up scripts.
  void prepare_next_page();
  WebKitSettings* make_settings();
  // Hands the close request to the page, which then closes the window or keeps it.
  void ask_page_to_close();
  static void on_close_taken(GObject* view, GAsyncResult* result, gpointer ask);
  static gboolean on_close_unanswered(gpointer ask);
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
  GtkWindow* window_ = nullptr;    // owned by GTK as a toplevel
  WebKitWebView* view_ = nullptr;  // owned by the window
  WebKitUserContentManager* ucm_ = nullptr;  // owned by the view
  std::unique_ptr<WebKitUserScript, ReleaseWith<webkit_user_script_unref>> assets_script_;
  bool fullscreen_ = false;
  std::uint64_t generation_ = 0;
  int last_x_ = INT_MIN, last_y_ = INT_MIN, last_w_ = -1, last_h_ = -1;
  std::map<std::int64_t, std::string> listens_;
  std::uint64_t listens_generation_ = 0;
  std::int64_t next_listen_ = 1;
  std::uint64_t close_asks_ = 0;
  bool close_taken_ = true;
};

// The message road: {cmd, args (JSON text)} posted by the page; JSON answers only.
void handle_message(GtkApp& app, GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace webhost::gtk
