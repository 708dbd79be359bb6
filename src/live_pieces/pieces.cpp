/*
 * Implements the piece store. Each function that takes a broadcast name first turns it into a
 * folder through broadcast_folder, so a bad name fails before any file is touched. Reading uses
 * POSIX calls and retries on EINTR. Deleting one piece or a whole folder counts a missing target
 * as success. Listing walks the pieces folder and parses the numbers in the .ts file names.
 */
#include "live_pieces/pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

namespace quorvel::live_pieces {

namespace fs = std::filesystem;
using webhost::fail;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// A whole number in the signed 64-bit range, as "<n>" with an optional sign.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // from_chars takes no leading '+', so it is dropped first. A lone '-' and trailing text such as
  // "7a" are refused, while "007" reads as 7.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_broadcast_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

webhost::Result<fs::path> broadcast_folder(const fs::path& cache_dir, std::string_view name) {
  if (!is_broadcast_name(name)) return fail(kBadNameMessage);
  return cache_dir / kPiecesFolder / std::string(name);
}

std::string piece_file_name(std::uint64_t seq) { return std::to_string(seq) + ".ts"; }
std::string partial_file_name(std::uint64_t seq) { return std::to_string(seq) + ".part"; }

webhost::Result<std::vector<std::uint8_t>> live_piece_read(const fs::path& cache_dir, std::string_view name,
                                                            std::uint64_t seq) {
  auto folder = broadcast_folder(cache_dir, name);
  if (!folder) return folder.error();
  const std::string missing = "That piece isn't here: ";
  auto path = *folder / piece_file_name(seq);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(missing + system_text(errno));
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // The size of a regular file presizes the vector, but reading still runs until end of file.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried. Any other error closes the descriptor before the function
    // fails.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(missing + system_text(error));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

webhost::Status live_piece_done(const fs::path& cache_dir, std::string_view name, std::uint64_t seq) {
  auto folder = broadcast_folder(cache_dir, name);
  if (!folder) return folder.error();
  std::error_code ec;
  fs::remove(*folder / piece_file_name(seq), ec);
  // A piece that is already gone counts as deleted, so repeating the command still succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return {};
}

webhost::Status live_pieces_clear(const fs::path& cache_dir, std::string_view name) {
  auto folder = broadcast_folder(cache_dir, name);
  if (!folder) return folder.error();
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return {};
}

PiecesLeft live_pieces_left(const fs::path& cache_dir) {
  PiecesLeft left;
  std::error_code ec;
  // A missing or unreadable pieces folder gives an empty list instead of an error.
  fs::directory_iterator folders(cache_dir / kPiecesFolder, ec);
  if (ec) return left;
  for (auto it = folders; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Entries whose names break the broadcast-name rule are skipped, so every listed name passes
    // the check the other commands apply.
    if (!is_broadcast_name(name)) continue;
    std::vector<std::int64_t> seqs;
    std::error_code list_error;
    fs::directory_iterator files(it->path(), list_error);
    for (auto f = files; !list_error && f != fs::directory_iterator(); f.increment(list_error)) {
      std::string file = f->path().filename().string();
      // Only names ending in ".ts" with a number before it count, so ".part" files still being
      // written are left out.
      if (file.size() <= 3 || !file.ends_with(".ts")) continue;
      if (auto seq = parse_i64(std::string_view(file).substr(0, file.size() - 3))) seqs.push_back(*seq);
    }
    // A folder whose listing fails partway reports no pieces rather than a partial list.
    if (list_error) seqs.clear();
    std::sort(seqs.begin(), seqs.end());
    left.emplace_back(std::move(name), std::move(seqs));
  }
  return left;
}

}  // namespace quorvel::live_pieces
