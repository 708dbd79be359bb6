// Automation: WebKitWebDriver starts the browser it drives with "--automation"; each
// session then asks for a webview of its own, which opens as a window "automation-N".
#include <fstream>

#include "app_gtk.h"
#include "window_gtk.h"

namespace webhost::gtk {

// Reads the process's own arguments from /proc, split on NUL, so "--automation" turns automation
// on wherever it appears; without it nothing is connected.
void GtkApp::enable_automation() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0'))
    if (arg == "--automation") automation_ = true;
  if (!automation_) return;
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  // Each session the driver starts is named with the product name; the info object is let go once
  // it has been handed to the session.
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, static_cast<GtkApp*>(self)->config_->product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
      auto* app = static_cast<GtkApp*>(self);
      WindowConfig wc;
      // The counter is never reset, so windows are "automation-1", "automation-2" and so on, even
      // after earlier ones close.
      wc.label = "automation-" + std::to_string(++app->automation_windows_);
      wc.url = "about:blank";
      wc.title = app->config_->product_name;
      wc.width = 1280;
      wc.height = 800;
      auto w = app->create_window(wc);
      // If the window can't be made, the session is given null.
      return w ? static_cast<GtkWindowImpl*>(*w)->view() : nullptr;
    }), self);
  }), this);
}

}  // namespace webhost::gtk
