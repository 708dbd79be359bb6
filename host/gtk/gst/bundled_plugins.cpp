#include "bundled_plugins.h"

#include <filesystem>

#include <gst/gst.h>

namespace webhost::gst {

namespace {

constexpr const char* kPluginFile = "libgstquorvelflip.so";
constexpr const char* kFolderName = "gstreamer-1.0";

// GStreamer brought its own `autovideoflip` in 1.24. Asking the registry instead would start
// GStreamer in this process and, with a fresh cache, scan every installed plugin (seconds)
// before the first window; web processes start it only once a page uses media.
bool has_own_autovideoflip() {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  return major > 1 || (major == 1 && minor >= 24);
}

bool on_path(const char* path, const std::string& dir) {
  if (!path) return false;
  gchar** entries = g_strsplit(path, G_SEARCHPATH_SEPARATOR_S, -1);
  bool found = g_strv_contains(entries, dir.c_str());
  g_strfreev(entries);
  return found;
}

}  // namespace

std::string bundled_plugin_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / kFolderName;
    if (std::filesystem::exists(beside / kPluginFile, ec)) return beside.string();
  }
#ifdef WEBHOST_GST_PLUGIN_BUILD_DIR
  if (std::filesystem::exists(std::filesystem::path(WEBHOST_GST_PLUGIN_BUILD_DIR) / kPluginFile, ec))
    return WEBHOST_GST_PLUGIN_BUILD_DIR;
#endif
  return {};
}

std::string use_bundled_plugins() {
  if (has_own_autovideoflip()) return {};
  std::string dir = bundled_plugin_dir();
  const char* old = g_getenv("GST_PLUGIN_PATH");
  if (dir.empty() || on_path(old, dir)) return {};
  std::string path = old && *old ? dir + G_SEARCHPATH_SEPARATOR_S + old : dir;
  g_setenv("GST_PLUGIN_PATH", path.c_str(), TRUE);
  return dir;
}

}  // namespace webhost::gst
