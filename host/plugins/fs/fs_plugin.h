// The file-system plugin "fs": file commands for pages inside a path scope, binary data
// as raw request bodies and raw byte replies.
#pragma once

#include <string>
#include <vector>

#include "webhost/app.h"

namespace webhost::plugins {

struct FsOptions {
  // Allowed and denied path patterns; "$APPDATA" and "$APPCACHE" stand for the app's
  // data and cache folders.
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Registers `FsScope` (widened at run time by opened and picked files) and uses the
// application's `ResourceTable` for open files, released by `plugin:resources|close`.
Plugin fs(FsOptions options);

}  // namespace webhost::plugins
