/*
 * Wraps POSIX and std::filesystem calls for the file-system operations, turning every failure into
 * an Error whose text names the action, the path and the system's reason. OpenOptions and
 * WriteOptions are read from JSON with strict types, then mapped by open onto open(2) flags; a
 * File owns the resulting descriptor and closes it when destroyed. read_some, write_all and seek
 * work on an open File, while the path-based calls each open or inspect the path and report the
 * outcome.
 */
#include "fs_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace webhost::plugins::fsops {

namespace {

Error os_error(const char* what, const Path& path, int err) {
  return fail(std::string("Couldn't ") + what + " \"" + path.string() + "\": " + std::strerror(err) + ".");
}

Error fs_error(const char* what, const Path& path, const std::error_code& ec) {
  return fail(std::string("Couldn't ") + what + " \"" + path.string() + "\": " + ec.message() + ".");
}

// Absent or null means no mode; otherwise only an unsigned number up to 07777 is accepted, so
// negative, fractional or larger values fail.
Result<std::optional<std::uint32_t>> mode_of(const nlohmann::json& j) {
  if (!j.contains("mode") || j["mode"].is_null()) return std::optional<std::uint32_t>{};
  if (!j["mode"].is_number_unsigned() || j["mode"].get<std::uint64_t>() > 07777) return fail("The file mode is invalid.");
  return std::optional<std::uint32_t>{j["mode"].get<std::uint32_t>()};
}

Result<bool> flag(const nlohmann::json& j, const char* key, bool fallback) {
  if (!j.contains(key) || j[key].is_null()) return fallback;
  if (!j[key].is_boolean()) return fail(std::string("The option \"") + key + "\" must be true or false.");
  return j[key].get<bool>();
}

std::optional<double> millis(const struct statx_timestamp& t, bool present) {
  if (!present) return std::nullopt;
  // Nanoseconds are cut to whole milliseconds: 5 s and 123456789 ns give 5123.0.
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec / 1000000);
}

}  // namespace

Result<OpenOptions> OpenOptions::from_json(const nlohmann::json& j) {
  OpenOptions o;
  // A null options value opens for reading only.
  if (j.is_null()) {
    o.read = true;
    return o;
  }
  if (!j.is_object()) return fail("The open options must be an object.");
  struct Key { const char* name; bool OpenOptions::*field; };
  for (auto [name, field] : {Key{"read", &OpenOptions::read}, Key{"write", &OpenOptions::write},
                             Key{"append", &OpenOptions::append}, Key{"truncate", &OpenOptions::truncate},
                             Key{"create", &OpenOptions::create}, Key{"createNew", &OpenOptions::create_new}}) {
    auto v = flag(j, name, false);
    if (!v) return v.error();
    o.*field = *v;
  }
  auto mode = mode_of(j);
  if (!mode) return mode.error();
  o.mode = *mode;
  // With no access flag at all the file is opened for reading, so {"create": true} alone still
  // opens read-only.
  if (!o.read && !o.write && !o.append) o.read = true;
  return o;
}

Result<WriteOptions> WriteOptions::from_json(const nlohmann::json& j) {
  WriteOptions o;
  if (j.is_null()) return o;
  if (!j.is_object()) return fail("The write options must be an object.");
  // create defaults to true here, unlike for open, so writing a missing file makes it.
  auto append = flag(j, "append", false), create = flag(j, "create", true), create_new = flag(j, "createNew", false);
  if (!append) return append.error();
  if (!create) return create.error();
  if (!create_new) return create_new.error();
  auto mode = mode_of(j);
  if (!mode) return mode.error();
  o.append = *append, o.create = *create, o.create_new = *create_new, o.mode = *mode;
  return o;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> open(const Path& path, const OpenOptions& o) {
  int flags = O_CLOEXEC;
  bool writing = o.write || o.append;
  // read with write or append gives read-write; append alone is write-only.
  flags |= o.read && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
  if (o.append) flags |= O_APPEND;
  // truncate is ignored for read-only opens.
  if (o.truncate && writing) flags |= O_TRUNC;
  // createNew wins over create and makes open fail when the path exists.
  if (o.create_new) flags |= O_CREAT | O_EXCL;
  else if (o.create) flags |= O_CREAT;
  // The mode, 0644 unless given, only applies when a file is created and is reduced by the process
  // umask.
  int fd = ::open(path.c_str(), flags, o.mode.value_or(0644));
  if (fd < 0) return os_error("open", path, errno);
  return File(fd);
}

Result<Bytes> read_some(const File& file, std::uint64_t len) {
  // The cap is checked before the buffer is allocated.
  if (len > kMaxRead) return fail("A read can ask for at most 256 MiB at a time.");
  Bytes out(len);
  std::size_t got = 0;
  // Loops over partial reads and EINTR until len bytes or end of file; the result is shrunk to
  // what was read, so a read at end of file gives an empty buffer.
  while (got < len) {
    ssize_t n = ::read(file.fd(), out.data() + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("Couldn't read the file: ") + std::strerror(errno) + ".");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Status write_all(const File& file, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  // write may take fewer bytes than asked; the loop continues from where it stopped until
  // everything is written.
  while (done < data.size()) {
    ssize_t n = ::write(file.fd(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("Couldn't write the file: ") + std::strerror(errno) + ".");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> seek(const File& file, std::int64_t offset, int whence) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // whence indexes kWhence, so it is range-checked first.
  if (whence < 0 || whence > 2) return fail("The seek origin must be 0 (start), 1 (current) or 2 (end).");
  off_t pos = ::lseek(file.fd(), offset, kWhence[whence]);
  if (pos < 0) return fail(std::string("Couldn't seek in the file: ") + std::strerror(errno) + ".");
  return static_cast<std::uint64_t>(pos);
}

Result<Bytes> read_file(const Path& path) {
  OpenOptions reading;
  reading.read = true;
  auto f = open(path, reading);
  if (!f) return f.error();
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return os_error("read", path, errno);
  // Directories are refused with the EISDIR message rather than read.
  if (S_ISDIR(st.st_mode)) return os_error("read", path, EISDIR);
  Bytes out;
  // st_size only sizes the reservation; reading continues in 64 KiB blocks until end of file, so a
  // file that grows meanwhile is read whole.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f->fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("read", path, errno);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Status write_file(const Path& path, std::span<const std::uint8_t> data, const WriteOptions& o) {
  // Writes truncate unless appending; createNew and create pass through as given.
  OpenOptions open_options{.write = true, .append = o.append, .truncate = !o.append, .create = o.create,
                           .create_new = o.create_new, .mode = o.mode};
  auto f = open(path, open_options);
  if (!f) return f.error();
  if (auto s = write_all(*f, data); !s) return fail("Couldn't write \"" + path.string() + "\": " + s.message());
  return {};
}

bool exists(const Path& path) {
  struct stat st {};
  // stat follows links, so a link whose target is missing counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

Status mkdir(const Path& path, bool recursive, std::optional<std::uint32_t> mode) {
  std::error_code ec;
  if (recursive) {
    // Existing folders along the way are fine; the mode, when given, is applied afterwards to the
    // last folder only.
    std::filesystem::create_directories(path, ec);
    if (ec) return fs_error("create the folder", path, ec);
    if (mode) std::filesystem::permissions(path, std::filesystem::perms(*mode), ec);
    return {};
  }
  // Without recursion the parent must already exist, and the mode, 0777 by default, is reduced by
  // the umask.
  if (::mkdir(path.c_str(), mode.value_or(0777)) != 0) return os_error("create the folder", path, errno);
  return {};
}

Status remove(const Path& path, bool recursive) {
  std::error_code ec;
  struct stat st {};
  // lstat means a link to a folder is unlinked rather than followed.
  if (::lstat(path.c_str(), &st) != 0) return os_error("remove", path, errno);
  if (S_ISDIR(st.st_mode)) {
    // remove_all reports through ec, which is checked below.
    if (recursive) std::filesystem::remove_all(path, ec);
    else if (::rmdir(path.c_str()) != 0) return os_error("remove", path, errno);
  } else if (::unlink(path.c_str()) != 0) {
    return os_error("remove", path, errno);
  }
  if (ec) return fs_error("remove", path, ec);
  return {};
}

Status rename(const Path& from, const Path& to) {
  // Errors name only the source path.
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error("rename", from, errno);
  return {};
}

Status copy_file(const Path& from, const Path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fs_error("copy", from, ec);
  return {};
}

Result<std::vector<DirEntry>> read_dir(const Path& path) {
  std::error_code ec;
  std::vector<DirEntry> out;
  std::filesystem::directory_iterator it(path, ec), end;
  if (ec) return fs_error("list", path, ec);
  // Each step's error stops the listing; a failing status for one entry only leaves its three type
  // flags false.
  for (; it != end; it.increment(ec)) {
    if (ec) return fs_error("list", path, ec);
    DirEntry e;
    e.name = it->path().filename().string();
    std::error_code tec;
    auto st = it->symlink_status(tec);
    // symlink_status doesn't follow links, so a link to a folder reports isSymlink true and
    // isDirectory false.
    e.is_symlink = st.type() == std::filesystem::file_type::symlink;
    e.is_directory = st.type() == std::filesystem::file_type::directory;
    e.is_file = st.type() == std::filesystem::file_type::regular;
    out.push_back(std::move(e));
  }
  if (ec) return fs_error("list", path, ec);
  return out;
}

nlohmann::json to_json(const DirEntry& e) {
  return {{"name", e.name}, {"isDirectory", e.is_directory}, {"isFile", e.is_file}, {"isSymlink", e.is_symlink}};
}

Result<nlohmann::json> stat(const Path& path, bool follow) {
  struct statx sx {};
  // With follow false a symlink reports on itself rather than its target.
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return os_error("read the details of", path, errno);
  // Each time is null when statx didn't fill that field, as can happen for birth time.
  auto time = [](std::optional<double> t) { return t ? nlohmann::json(*t) : nlohmann::json(nullptr); };
  mode_t m = sx.stx_mode;
  // readonly means no write bit for owner, group or others; mode holds the file-type bits as well
  // as the permissions.
  return nlohmann::json{
      {"isFile", S_ISREG(m)},
      {"isDirectory", S_ISDIR(m)},
      {"isSymlink", S_ISLNK(m)},
      {"size", sx.stx_size},
      {"mtime", time(millis(sx.stx_mtime, sx.stx_mask & STATX_MTIME))},
      {"atime", time(millis(sx.stx_atime, sx.stx_mask & STATX_ATIME))},
      {"birthtime", time(millis(sx.stx_btime, sx.stx_mask & STATX_BTIME))},
      {"readonly", (m & 0222) == 0},
      {"mode", m},
      {"uid", sx.stx_uid},
      {"gid", sx.stx_gid},
      {"ino", sx.stx_ino},
      {"nlink", sx.stx_nlink},
      {"blocks", sx.stx_blocks},
  };
}

}  // namespace webhost::plugins::fsops
