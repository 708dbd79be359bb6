// Reading FFmpeg's standard error: lines, progress key=value pairs, the log tail, and the
// masking of stream keys in whatever FFmpeg prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg_process/process.h"

namespace quorvel::ffmpeg {

// Cuts a byte stream into lines at "\n" and at "\r" (FFmpeg redraws its status line with
// "\r"). Lines are returned as bytes, without their end.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = 64 * 1024) : max_line_(max_line) {}
  void feed(std::span<const std::uint8_t> bytes, const std::function<void(std::string_view)>& on_line);
  // The last line when the stream ended without a line end.
  void finish(const std::function<void(std::string_view)>& on_line);

 private:
  std::string pending_;
  std::size_t max_line_;
};

// The text as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Removes Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

struct StderrLine {
  enum class Kind { Skip, Log, Progress };
  Kind kind = Kind::Skip;
  std::string text;   // Log: the trimmed line
  std::string key;    // Progress
  std::string value;  // Progress, trimmed
};

// What one line of FFmpeg's standard error is: nothing, a log line or a progress pair.
StderrLine classify_line(std::string_view line);

// "speed" value: trailing "x"s dropped, then a 64-bit float; none when not a number ("N/A").
std::optional<double> parse_speed(std::string_view value);
// A 64-bit float written as FFmpeg and Rust-style readers accept it; none otherwise.
std::optional<double> parse_f64(std::string_view value);
// Unsigned 64-bit decimal: optional "+", digits only, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view value);

// The newest log lines of one FFmpeg, oldest first.
class LogTail {
 public:
  static constexpr std::size_t kLines = 6;
  void push(std::string line);
  // The lines joined with "\n"; none while empty.
  std::optional<std::string> join() const;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// Hides the stream keys of RTMP addresses: the path after the application name, the query
// and any password become "•••". Built from a process's arguments, it also hides every
// occurrence of the keys those arguments hold, wherever FFmpeg prints them.
class StreamKeyMask {
 public:
  StreamKeyMask() = default;
  explicit StreamKeyMask(const std::vector<std::string>& args);
  std::string apply(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;
};

inline constexpr const char* kMasked = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";  // •••

// Hides the keys of every RTMP address in the text.
std::string mask_rtmp_urls(std::string_view text);

// Reads a child's standard error to its end (or a read error) through an 8 KiB buffer and
// calls `on_line` with every line that isn't empty once trimmed, decoded lossily.
void read_stderr_lines(PipeReader& reader, const std::function<void(const StderrLine&)>& on_line);

}  // namespace quorvel::ffmpeg
