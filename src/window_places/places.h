// Remembered places of the "main" and "prompter" windows: the file's reader and writer, the
// restore rules against the connected monitors, and the process-wide store that records
// places as windows move and writes them when a window closes or the application exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webhost/result.h"

namespace window_places {

using webhost::Result;
using webhost::Status;

struct Place {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool maximized = false;
  std::optional<std::int32_t> kwinX;  // never set here; kept for other platforms
  std::optional<std::int32_t> kwinY;
  bool operator==(const Place&) const = default;
};

using Places = std::map<std::string, Place>;

inline constexpr const char* kFileName = "window-places.json";
inline constexpr const char* kLogTarget = "app_lib::window_places";

// The file's form, byte for byte.
std::string write_window_places(const Places& places);
// Any fault in the file makes the whole file unreadable.
Result<Places> parse_window_places(std::span<const std::uint8_t> bytes);
Result<Places> parse_window_places(std::string_view text);

// True for the prompter window opened full screen on a chosen monitor: its page address
// carries the query key "fullscreen" (any value).
bool is_fullscreen_prompter(const std::string& label, const std::string& url);

struct MonitorArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;  // physical pixels, the whole area
};

// At least 80 pixels of the window's width and 20 of its top 40-pixel strip lie on the monitor.
bool strip_on_monitor(std::int32_t x, std::int32_t y, std::int64_t width, const MonitorArea& monitor);

// What the store needs of a window; physical pixels throughout.
class PlacedWindow {
 public:
  virtual ~PlacedWindow() = default;
  virtual std::string label() const = 0;
  virtual std::string url() const = 0;  // empty when it can't be read
  virtual Result<bool> fullscreen() const = 0;
  virtual Result<bool> minimized() const = 0;
  virtual Result<bool> maximized() const = 0;
  virtual Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() const = 0;
  virtual Result<std::pair<std::int32_t, std::int32_t>> outer_position() const = 0;
  virtual Result<std::vector<MonitorArea>> monitors() const = 0;
  virtual Status set_inner_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Status set_outer_position(std::int32_t x, std::int32_t y) = 0;
  virtual Status maximize() = 0;
};

// Applies a saved place; each request on its own, a failed one skipped.
void restore_window_place(PlacedWindow& window, const Place& place);

// A warning record for the logging facade: target, source location, message.
struct LogRecord {
  std::string target;
  std::string module;
  unsigned line = 0;
  std::string message;
};
using LogSink = std::function<void(const LogRecord&)>;

class WindowPlaces {
 public:
  // Reads the file in `folder`; a missing or invalid file gives no places.
  static WindowPlaces open(const std::filesystem::path& folder, LogSink log = {});

  // Records the window's current place; with `write`, writes the file when something changed.
  void save(const PlacedWindow& window, bool write);
  Places copy() const;
  const std::filesystem::path& path() const { return path_; }
  bool dirty() const;

  WindowPlaces(WindowPlaces&& other) noexcept;

 private:
  WindowPlaces() = default;
  Status write_file();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  Places places_;
  bool dirty_ = false;
  bool abandoned_ = false;
  LogSink log_;
};

}  // namespace window_places
