/*
 * Reports which GStreamer elements needed by the recorder are missing, and which packages provide
 * them. GStreamer is started once per process. Each entry in recorder_needs lists alternative
 * element names, and any one of them satisfies it. Unmet needs trigger a one-time scan of the
 * GST_PLUGIN_PATH folders and a recheck. The command builds the whole report on a blocking thread.
 */
#include "media/media_support.h"

#include <gst/gst.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace quorvel::media {

namespace {

struct Init {
  bool ok = false;
  std::string error;
};

const Init& gstreamer() {
  // The static lambda runs once; a failed start is remembered and reported on every later call.
  static const Init init = [] {
    Init out;
    GError* err = nullptr;
    out.ok = gst_init_check(nullptr, nullptr, &err);
    // A failure without a GError still gets a reason text.
    if (!out.ok) out.error = err ? err->message : "unknown reason";
    g_clear_error(&err);
    return out;
  }();
  return init;
}

bool registered(const char* element) {
  GstPluginFeature* feature = gst_registry_find_feature(gst_registry_get(), element, GST_TYPE_ELEMENT_FACTORY);
  if (!feature) return false;
  // The lookup returns a reference that must be released; only whether it exists matters.
  gst_object_unref(feature);
  return true;
}

bool any_registered(const ElementNeed& need) {
  for (auto* e : need.elements)
    if (registered(e)) return true;
  return false;
}

// Scans each folder into the registry once per process.
void scan_once(const std::vector<std::string>& dirs) {
  static std::mutex mutex;
  static std::set<std::string> scanned;
  std::lock_guard lock(mutex);
  for (auto& d : dirs)
    if (!d.empty() && scanned.insert(d).second) gst_registry_scan_path(gst_registry_get(), d.c_str());
}

}  // namespace

const std::vector<ElementNeed>& recorder_needs() {
  static const std::vector<ElementNeed> needs = {
      {{"mp4mux", "isofmp4mux", "qtmux"}, "gstreamer1.0-plugins-good"},
      {{"openh264enc", "x264enc"}, "gstreamer1.0-plugins-bad"},
      {{"h264parse"}, "gstreamer1.0-plugins-bad"},
      {{"avenc_aac", "fdkaacenc", "voaacenc"}, "gstreamer1.0-libav"},
      {{"videoflip"}, "gstreamer1.0-plugins-good"},
      {{"glupload"}, "gstreamer1.0-gl"},
      // The webview's video encoder asks for it by name; GStreamer before 1.24 lacks it,
      // and the application registers its own from GST_PLUGIN_PATH.
      {{"autovideoflip"}, nullptr},
  };
  return needs;
}

webhost::Result<webhost::Json> media_support_report(const std::vector<std::string>& plugin_dirs) {
  const auto& init = gstreamer();
  if (!init.ok) return webhost::fail("GStreamer couldn't start: " + init.error);
  std::vector<const ElementNeed*> missing;
  for (auto& need : recorder_needs())
    if (!any_registered(need)) missing.push_back(&need);
  // The registry is scanned only when something is missing and folders were given.
  if (!missing.empty() && !plugin_dirs.empty()) {
    scan_once(plugin_dirs);
    std::erase_if(missing, [](const ElementNeed* need) { return any_registered(*need); });
  }
  webhost::Json out = {{"missing", webhost::Json::array()}, {"packages", webhost::Json::array()}};
  std::set<std::string> packages;
  for (auto* need : missing) {
    webhost::Json alternatives = webhost::Json::array();
    for (auto* e : need->elements) alternatives.push_back(e);
    out["missing"].push_back({{"element", need->elements.front()},
                              {"alternatives", alternatives},
                              {"package", need->package ? webhost::Json(need->package) : webhost::Json(nullptr)}});
    // The set keeps packages unique: two missing plugins-bad needs list that package once, in
    // order of first appearance.
    if (need->package && packages.insert(need->package).second) out["packages"].push_back(need->package);
  }
  return out;
}

std::vector<std::string> plugin_path_dirs() {
  std::vector<std::string> dirs;
  const char* env = std::getenv("GST_PLUGIN_PATH");
  if (!env) return dirs;
  std::string all = env;
  std::size_t start = 0;
  while (start <= all.size()) {
    auto end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    // Empty fields are dropped: "a::b:" yields ["a", "b"].
    if (end > start) dirs.push_back(all.substr(start, end - start));
    // When end reaches the size, start becomes size plus one and the loop ends.
    start = end + 1;
  }
  return dirs;
}

void media_support_command(webhost::App& app, webhost::Call&, webhost::Responder respond) {
  app.spawn_blocking([respond = std::move(respond)] {
    auto report = media_support_report(plugin_path_dirs());
    report ? respond.ok(*report) : respond.fail(report.message());
  });
}

}  // namespace quorvel::media
