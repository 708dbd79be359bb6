// Readers of the structured arguments of the media and screen plugins: pure functions over
// the JSON a page sent. Each struct is accepted as an object (other keys ignored) or as an
// array of its values in field order; a failure is the reason, for the host's argument text.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "webhost/result.h"

namespace quorvel::media {

// A rectangle: a share's anchor in screen pixels, or a region as fractions of the screen.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct CameraArgs {
  std::string output_path;
  std::optional<std::string> facing;
  bool bubble = false;
};

struct StartArgs {
  std::string output_path;
  std::optional<Rect> region;
  bool microphone = false;
  std::optional<std::string> microphone_device;
  bool system_audio = false;
  std::optional<CameraArgs> camera;
  bool live = false;
};

webhost::Result<Rect> read_rect(const nlohmann::json& value);
webhost::Result<CameraArgs> read_camera_args(const nlohmann::json& value);
webhost::Result<StartArgs> read_start_args(const nlohmann::json& value);

// 0 ≤ x ≤ 1, 0 ≤ y ≤ 1, a width and height above 0, and the far edges within the screen
// give or take 0.000001 (so fractions that don't add up exactly still pass). NaN fails.
bool region_inside_screen(const Rect& region);

}  // namespace quorvel::media
