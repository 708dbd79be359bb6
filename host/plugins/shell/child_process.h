// Child processes started from an argument list (never a shell): pipes for standard input,
// output and error (close-on-exec), SIGPIPE back to its default in the child, output
// delivered as it arrives, exit code or signal at the end. Kill goes through a process
// file descriptor, so it can never reach a recycled process id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webhost/result.h"

namespace webhost::plugins {

enum class Stream { Stdout, Stderr };

struct ExitStatus {
  std::optional<int> code;    // exit code, when the process exited
  std::optional<int> signal;  // signal number, when a signal ended it
};

struct ChildSink {
  std::function<void(Stream, std::span<const std::uint8_t>)> output;  // from the reader thread
  std::function<void(const ExitStatus&)> exited;                      // once, after all output
};

class Child {
 public:
  struct Request {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program itself
    std::optional<std::filesystem::path> cwd;
    bool keep_stdin = true;  // false: the child reads end-of-file at once
  };

  // Starts the process and a reader thread that lives until it has ended.
  static Result<std::shared_ptr<Child>> spawn(const Request& request, ChildSink sink);
  ~Child();

  int pid() const { return pid_; }
  Status write_stdin(std::span<const std::uint8_t> data);
  void close_stdin();
  // SIGKILL, unless the process has already been reaped.
  Status kill();
  bool running() const;

 private:
  Child() = default;
  void reader(ChildSink sink);

  int pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1, err_ = -1;
  mutable std::mutex mutex_;
  int in_ = -1;
  bool reaped_ = false;
};

// Splits output into lines at "\n", "\r" and "\r\n" (FFmpeg rewrites its progress line
// with "\r"). A line longer than `max_line` bytes is cut there.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = 1 << 20) : max_(max_line) {}
  void feed(std::span<const std::uint8_t> data, const std::function<void(std::string)>& line);
  // What is left after the last terminator, as a final line.
  void finish(const std::function<void(std::string)>& line);

 private:
  std::string pending_;
  bool after_cr_ = false;
  std::size_t max_;
};

}  // namespace webhost::plugins
