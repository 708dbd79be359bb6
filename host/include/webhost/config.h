// What the host is built with: identity, windows, security policy, permissions, scopes
// and the web files it serves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webhost {

// A colour, red to alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page of the app scheme, relative
  std::string title = "webhost";
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool focus = true;
  bool file_drop = true;  // the host takes file drops itself (off: the page gets web drop events)
  bool zoom_hotkeys = false;
  bool skip_taskbar = false;
  std::optional<Rgba> background;  // on the window and its webview, seen before the page draws
  bool canvas_capture = false;  // its canvases can become media streams (drawn without acceleration)
};

// Policy directives, in the order they are written.
using Policy = std::vector<std::pair<std::string, std::string>>;

struct PolicyHash {
  enum class Kind { Script, Style } kind;
  std::string text;  // 'sha256-…'
};

// Looks up the stored web files; an empty optional is "absent".
struct WebFiles {
  std::function<std::optional<std::string>(std::string_view key)> open;      // decompressed bytes
  std::function<std::vector<PolicyHash>(std::string_view key)> policy_hashes;
};

// Per-window command admission, resolved at build time.
struct Capabilities {
  // Window label → set of admitted "plugin:<name>|<cmd>" names.
  std::function<bool(const std::string& window, const std::string& command)> admits;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string scheme = "app";       // pages are served at <scheme>://localhost/
  std::vector<WindowConfig> windows;
  Policy policy;                    // empty: no policy header
  WebFiles web_files;
  Capabilities capabilities;        // unset admits every plugin command
  nlohmann::json plugins = nlohmann::json::object();  // component settings
  std::vector<std::string> asset_scope;  // glob patterns of the media files the loopback road may hand out
  std::vector<std::string> sidecars;     // external programs beside the executable
  std::string init_target;          // unused by the host; kept for the application
  bool devtools = false;
};

}  // namespace webhost
