// File operations on paths that the caller has already resolved and checked. POSIX calls
// with errors as sentences; nothing here knows about pages or scopes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webhost/result.h"

namespace webhost::plugins::fsops {

using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;

struct OpenOptions {
  bool read = false, write = false, append = false, truncate = false, create = false, create_new = false;
  std::optional<std::uint32_t> mode;
  // Reads the object form {read, write, append, truncate, create, createNew, mode}; an
  // absent object opens for reading.
  static Result<OpenOptions> from_json(const nlohmann::json& j);
};

struct WriteOptions {
  bool append = false, create = true, create_new = false;
  std::optional<std::uint32_t> mode;
  static Result<WriteOptions> from_json(const nlohmann::json& j);
};

// An open file descriptor, closed with the object.
class File {
 public:
  explicit File(int fd = -1) : fd_(fd) {}
  ~File();
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The most a single read may ask for, so a page can't make the host allocate without bound.
inline constexpr std::uint64_t kMaxRead = 256ull << 20;

Result<File> open(const Path& path, const OpenOptions& options);
// Reads up to `len` bytes from the current position; fewer only at the end of the file.
Result<Bytes> read_some(const File& file, std::uint64_t len);
Status write_all(const File& file, std::span<const std::uint8_t> data);
// whence: 0 from the start, 1 from the current position, 2 from the end.
Result<std::uint64_t> seek(const File& file, std::int64_t offset, int whence);

Result<Bytes> read_file(const Path& path);
Status write_file(const Path& path, std::span<const std::uint8_t> data, const WriteOptions& options);
bool exists(const Path& path);
Status mkdir(const Path& path, bool recursive, std::optional<std::uint32_t> mode);
Status remove(const Path& path, bool recursive);
Status rename(const Path& from, const Path& to);
Status copy_file(const Path& from, const Path& to);

struct DirEntry {
  std::string name;
  bool is_directory = false, is_file = false, is_symlink = false;
};
Result<std::vector<DirEntry>> read_dir(const Path& path);
nlohmann::json to_json(const DirEntry& e);

// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, mode, ...};
// times are milliseconds since 1970, null when the file system doesn't keep them.
Result<nlohmann::json> stat(const Path& path, bool follow);

}  // namespace webhost::plugins::fsops
