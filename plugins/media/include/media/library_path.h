// Library paths: the only file paths the media and screen plugins take from a page. A
// library path is relative to the application's data folder and starts with "library";
// "/" and "\" both separate its parts, so a page may send either form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "webhost/app.h"

namespace quorvel::media {

inline constexpr const char* kUnsupportedMessage = "This isn't available on this system.";

// The parts of a path text split as a Windows path is: both separators, repeated ones
// collapse, "." parts inside the path are dropped. `plain` is false when the text has a
// drive or UNC prefix, a root, a leading ".", a ".." or a NUL character anywhere.
struct PathParts {
  std::vector<std::string_view> parts;
  bool plain = true;
};
PathParts split_path(std::string_view text);

// A relative path whose first part is exactly "library", with at least two parts, all plain.
bool is_library_path(std::string_view text);

// "Not a library path: <text>" / "File not found: <text>".
std::string invalid_path_message(std::string_view text);
std::string not_found_message(std::string_view text);
// An operating-system error as the plugins show it: "<system text> (os error <code>)".
std::string io_message(const std::error_code& error);

// The absolute path of a library path under the data folder. Refused as not a library path
// as well when the part of it that exists leads out of `<data>/library` through a link.
webhost::Result<std::filesystem::path> resolve_library_path(webhost::App& app, std::string_view text);
// The same, and the path must be an existing regular file.
webhost::Result<std::filesystem::path> resolve_library_file(webhost::App& app, std::string_view text);
// Creates every missing folder above `file`.
webhost::Status create_parent_folders(const std::filesystem::path& file);

}  // namespace quorvel::media
