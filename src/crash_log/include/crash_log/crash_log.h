// Native crash reports: when the process dies of a panic, an uncaught exception or a fatal
// signal, a small JSON report goes into a folder of its own before the process goes down as
// it would have; the web application later takes the reports (oldest first) and they are
// removed.
//
// Reports are written from signal handlers, so the writing path allocates nothing and uses
// only async-signal-safe calls: the folder and version are copied into fixed buffers when
// the log is installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::crash_log {

// At most this many entries (of any kind) may wait in the folder; at the limit nothing is written.
inline constexpr int kMaxEntries = 10;

// Longest parts kept in a report; longer texts are cut at a character boundary.
inline constexpr std::size_t kMaxMessage = 4096;
inline constexpr std::size_t kMaxFile = 1024;
inline constexpr std::size_t kMaxVersion = 128;
// Room that always holds a report built from parts within the limits above.
inline constexpr std::size_t kReportCapacity = 6 * (kMaxMessage + kMaxFile + kMaxVersion) + 256;

struct Panic {
  std::string_view message;  // empty when the payload was not text
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t col = 0;
};

// The compact report text: keys in byte order, standard JSON escaping, invalid UTF-8
// replaced by U+FFFD. Writes into `out` and answers the length, 0 if it doesn't fit.
// Async-signal-safe.
std::size_t encode_report(std::span<char> out, std::uint64_t at, const Panic& panic, std::string_view version);
std::string report_json(std::uint64_t at, const Panic& panic, std::string_view version);

bool valid_utf8(std::string_view text);

// "<at>-panic.json" for a millisecond count.
std::string report_name(std::uint64_t at);

// True when a file name's extension is exactly "json": the part after the last dot of a
// name that has a dot other than a leading one.
bool has_json_extension(std::string_view name);

// Of a folder's entries, the report files to take, in path order (oldest first for
// reports named by their millisecond count).
std::vector<std::filesystem::path> crash_report_files(std::vector<std::filesystem::path> entries);

// One crash-report folder with the version written into its reports.
class CrashFolder {
 public:
  CrashFolder() = default;
  // False when the folder or the version does not fit the fixed buffers.
  bool assign(const std::filesystem::path& folder, std::string_view version);
  bool assigned() const { return folder_len_ > 0; }
  std::filesystem::path folder() const { return std::string(folder_, folder_len_); }

  // Writes one report made at `at` unless the folder already holds kMaxEntries entries.
  // The text goes to a temporary name first and then to "<at>-panic.json", or to the next
  // free millisecond's name when that one exists, so no report replaces another.
  // Answers whether a report was placed. Async-signal-safe.
  bool write(const Panic& panic, std::uint64_t at) const;

  // Answers the texts of the waiting reports, oldest first, and removes their files
  // (also those that could not be read).
  std::vector<std::string> take() const;

 private:
  char folder_[4096] = {};
  std::size_t folder_len_ = 0;
  char version_[kMaxVersion + 1] = {};
  std::size_t version_len_ = 0;
};

// Milliseconds since the Unix epoch; 0 before it. Async-signal-safe.
std::uint64_t now_ms();

// Sets the process-wide folder and version and installs the handlers (uncaught
// exceptions, fatal signals, `panic`); each chains to what was in force before. Only the
// first call has an effect.
void install_crash_log(const std::filesystem::path& folder, std::string_view version);
bool crash_log_installed();

// The body of the handlers: writes a report to the process-wide folder when installed.
void write_crash_report(const Panic& panic);

// Answers and removes the process-wide folder's reports; empty when not installed.
std::vector<std::string> take_crash_reports();

// A broken invariant: reports it, writes the usual panic line to standard error and aborts.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace quorvel::crash_log
