// Which GStreamer elements the webview's recorder needs are missing on this machine. The
// webview records through GStreamer in its web process; without these elements
// MediaRecorder supports nothing, or records audio and gives empty video.
#pragma once

#include <string>
#include <vector>

#include "webhost/app.h"

namespace quorvel::media {

// One need: any of the elements will do; the Debian package that provides the first one
// (null for the one the application brings itself).
struct ElementNeed {
  std::vector<const char*> elements;
  const char* package;
};
const std::vector<ElementNeed>& recorder_needs();

// {missing: [{element, alternatives, package}], packages: [distinct packages]}. An element
// not in the registry is looked for again after the folders `plugin_dirs` were scanned.
webhost::Result<webhost::Json> media_support_report(const std::vector<std::string>& plugin_dirs);

// The folders of GST_PLUGIN_PATH, where the application's own GStreamer plugin is registered.
std::vector<std::string> plugin_path_dirs();

// The application command "media_support" (no arguments).
void media_support_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);

}  // namespace quorvel::media
