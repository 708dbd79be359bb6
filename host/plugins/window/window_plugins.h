// Every window and webview command: the plugins "window" and "webview", and the two
// application commands for keeping a window above the others.
#pragma once

#include "webhost/app.h"

namespace webhost::plugins {

// Reads the options of `create_webview_window` ({label, url, title, width, height, …});
// only pages of the application (relative addresses) may be opened.
Result<WindowConfig> window_config_from_json(const Json& options);

// "window": each command acts on the window named by `label`, else the calling one:
// show, hide, set_focus, close, destroy, the is_ queries, positions, sizes, monitors,
// get_all_windows, set_title, set_fullscreen, set_always_on_top, set_content_protected
// (no effect on X11, which can't keep a window out of screen captures),
// set_fullscreen_on_monitor {monitor: index or name, fullscreen?}.
Plugin window_plugin();
// "webview": create_webview_window {options}, set_webview_zoom {value} of the calling window.
Plugin webview_plugin();

// Application commands: whether the window manager keeps windows above others, and
// window_keep_above {label, above}.
void can_keep_windows_above_command(App& app, Call& call, Responder respond);
void window_keep_above_command(App& app, Call& call, Responder respond);

}  // namespace webhost::plugins
