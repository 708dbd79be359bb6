// The plugin "path": the application's folders for pages that address files by absolute
// path (the file-system plugin's paths).
#pragma once

#include "webhost/app.h"

namespace webhost::plugins {

// Commands: resolve_directory {directory: "appData" | "appLocalData" | "appConfig" |
// "appCache" | "home" | "temp" | "resource", path?} → absolute path text (joined with `path`);
// "resource" is the folder "resources" beside the executable.
Plugin path_plugin();

}  // namespace webhost::plugins
