// Files the application is opened with: which launch arguments name media files, and the
// list of accepted paths that waits until the page takes it. Knows nothing of the host.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::opened_files {

// Extensions of files the library takes, lower case.
inline constexpr std::string_view kAcceptedExtensions[] = {
    "mp4", "mov", "m4v", "mkv", "webm",                                 // video
    "mp3", "m4a", "wav", "aac", "ogg", "oga", "opus",                   // audio
    "png", "jpg", "jpeg", "gif", "webp", "avif", "tif", "tiff", "bmp",  // image
};

// The local path of a "file://" URL (percent-decoded, dot segments resolved); nothing for a
// URL that doesn't parse, names another host, or decodes to a path with a NUL byte.
std::optional<std::filesystem::path> file_url_path(std::string_view url);

// The extension of a path's last component as the filter sees it: nothing for a name
// without a dot, one whose only dot leads, or "..".
std::optional<std::string_view> path_extension(const std::filesystem::path& path);

bool accepted_extension(std::string_view extension);

bool valid_utf8(std::string_view text);

// One launch argument: a file URL (exact lower-case "file://" prefix) or a path. Accepted
// when its extension is one of the accepted ones and it names an existing regular file
// (links followed). A relative path is resolved against `cwd`, the working folder of the
// launch that passed it, and answered absolute.
std::optional<std::filesystem::path> accept_opened_file_arg(std::string_view arg, const std::filesystem::path& cwd);

// The accepted paths of an argument list, in order, after skipping `skip` leading items.
std::vector<std::filesystem::path> opened_file_args(std::span<const std::string> args, std::size_t skip,
                                                    const std::filesystem::path& cwd);

// The paths accepted but not yet taken by the page, in arrival order.
class OpenedFiles {
 public:
  void push(const std::vector<std::string>& paths);
  // The whole list; leaves it empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace quorvel::opened_files
