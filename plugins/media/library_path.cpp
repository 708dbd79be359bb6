#include "media/library_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quorvel::media {

namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the text starts with something a Windows path treats as a prefix or a root:
// "C:", "\\server\share", "\\?\…", "\\.\…", or a single leading separator.
bool has_prefix_or_root(std::string_view text) {
  if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == ':') return true;
  return !text.empty() && separator(text[0]);
}

// Whether `path` lies at or below `root`, both absolute and normal.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

PathParts split_path(std::string_view text) {
  PathParts out;
  if (text.find('\0') != std::string_view::npos || has_prefix_or_root(text)) out.plain = false;
  std::size_t i = 0;
  bool first = true;
  while (i <= text.size()) {
    std::size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    std::string_view part = text.substr(i, end - i);
    if (!part.empty()) {
      if (part == ".") {
        // Only a leading "." stays a part of its own.
        if (first) {
          out.parts.push_back(part);
          out.plain = false;
        }
      } else {
        if (part == "..") out.plain = false;
        out.parts.push_back(part);
      }
      first = false;
    }
    i = end + 1;
  }
  return out;
}

bool is_library_path(std::string_view text) {
  auto split = split_path(text);
  return split.plain && split.parts.size() >= 2 && split.parts.front() == "library";
}

std::string invalid_path_message(std::string_view text) { return "Not a library path: " + std::string(text); }

std::string not_found_message(std::string_view text) { return "File not found: " + std::string(text); }

std::string io_message(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

webhost::Result<std::filesystem::path> resolve_library_path(webhost::App& app, std::string_view text) {
  if (!is_library_path(text)) return webhost::fail(invalid_path_message(text));
  auto data = app.data_dir();
  if (!data) return data.error();
  std::filesystem::path joined = *data;
  for (auto part : split_path(text).parts) joined /= std::string(part);
  // Links are resolved for the part that exists, so one pointing elsewhere can't carry a
  // write or a share out of the library.
  std::error_code ec;
  auto root = std::filesystem::weakly_canonical(*data / "library", ec);
  if (ec) return webhost::fail(io_message(ec));
  auto real = std::filesystem::weakly_canonical(joined, ec);
  if (ec) return webhost::fail(io_message(ec));
  if (!inside(real, root) || real == root) return webhost::fail(invalid_path_message(text));
  return joined;
}

webhost::Result<std::filesystem::path> resolve_library_file(webhost::App& app, std::string_view text) {
  auto path = resolve_library_path(app, text);
  if (!path) return path;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return webhost::fail(not_found_message(text));
  return path;
}

webhost::Status create_parent_folders(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return webhost::fail(io_message(ec));
  return {};
}

}  // namespace quorvel::media
