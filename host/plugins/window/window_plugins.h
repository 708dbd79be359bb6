// Window and webview commands beyond the host's core ones: the plugins "window" and
// "webview" answer what the core leaves to them.
#pragma once

#include "webhost/app.h"

namespace webhost::plugins {

// Reads the options of `create_webview_window` ({label, url, title, width, height, …});
// only pages of the application (relative addresses) may be opened.
Result<WindowConfig> window_config_from_json(const Json& options);

// "window": set_content_protected (no effect on X11, which can't keep a window out of
// screen captures), set_fullscreen_on_monitor {monitor: index or name, fullscreen?},
// is_maximized, get_all_windows.
Plugin window_extras();
// "webview": create_webview_window {options}.
Plugin webview_extras();

}  // namespace webhost::plugins
