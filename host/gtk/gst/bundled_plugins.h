// GStreamer plugins shipped with the host for what the system's GStreamer lacks.
#pragma once

#include <string>

namespace webhost::gst {

// The folder holding the host's own GStreamer plugins: beside the executable once
// installed, in the build tree before; empty when neither exists.
std::string bundled_plugin_dir();

// Puts that folder first on GST_PLUGIN_PATH when GStreamer has no `autovideoflip` of its
// own, so that web processes started afterwards (they inherit the environment) can record
// video. Answers the folder added, or empty when nothing was needed or it is there already.
std::string use_bundled_plugins();

}  // namespace webhost::gst
