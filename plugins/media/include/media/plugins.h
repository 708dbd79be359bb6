// The "media" and "screen" plugins. This platform has no share sheet, gallery or native
// screen recorder: the commands check their arguments and paths fully (so a bad request is
// told apart from a missing feature), then refuse with one sentence each.
#pragma once

#include <memory>
#include <string>

#include "webhost/app.h"

namespace quorvel::media {

inline constexpr const char* kNoNativeScreenMessage = "Native screen recording isn't available here.";
inline constexpr const char* kRegionOutsideMessage = "The selected region is outside the screen.";

// The plugins' managed state: only the application handle.
struct Media {
  webhost::App* app = nullptr;
};
struct Screen {
  webhost::App* app = nullptr;
};

// A plugin setup that manages its state holding the application handle.
template <class State>
webhost::Status manage_app_handle(webhost::App& app) {
  app.manage(std::make_shared<State>(State{&app}));
  return {};
}

// Commands: share, hold_orientation, keep_working, save_to_gallery, export_recording_to_mp4.
webhost::Plugin media_plugin();
// Commands: is_available, pick, snapshot, start, stop, release, allow_bubble,
// bubble_allowed, registerListener, remove_listener.
webhost::Plugin screen_plugin();

// What `is_available` answers here: the page records the screen with the webview's capture.
webhost::OrderedJson screen_availability();

}  // namespace quorvel::media
