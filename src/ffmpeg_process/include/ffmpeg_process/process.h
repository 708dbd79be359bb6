// FFmpeg child processes: started from an argument list (never a shell) with piped
// standard streams, and a handle to wait for and kill them from several threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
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

namespace quorvel::ffmpeg {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset();

 private:
  int fd_ = -1;
};

// Reading end of a child's output pipe.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(Fd fd) : fd_(std::move(fd)) {}
  // Bytes read, 0 at the end of the stream.
  webhost::Result<std::size_t> read(std::span<std::uint8_t> into);
  bool valid() const { return fd_.valid(); }
  void close() { fd_.reset(); }

 private:
  Fd fd_;
};

// Writing end of a child's standard input.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(Fd fd) : fd_(std::move(fd)) {}
  // Writes every byte, or fails (a child that has gone gives "Broken pipe", never SIGPIPE).
  webhost::Status write_all(std::span<const std::uint8_t> bytes);
  bool valid() const { return fd_.valid(); }
  void close() { fd_.reset(); }

 private:
  Fd fd_;
};

struct ExitStatus {
  std::optional<int> code;  // none when a signal ended the process
  int signal = 0;
  bool success() const { return code && *code == 0; }
};

// One running child. Every operation may be called from any thread; the process is reaped
// once, under the handle's lock, so a kill never reaches a recycled process id.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Running: none; exited: its status.
  webhost::Result<std::optional<ExitStatus>> try_wait();
  // Ends the process (and anything it started in its process group). Success when it has
  // already exited.
  webhost::Status kill();
  // Blocks until the process has exited.
  webhost::Result<ExitStatus> wait();
  // Waits at most `timeout` for the exit; the status when it came.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

 private:
  pid_t pid_;
  std::mutex mutex_;
  std::optional<ExitStatus> exit_;
};

struct FfmpegProcess {
  std::shared_ptr<ChildProcess> child;
  PipeReader stderr_reader;
  std::optional<PipeWriter> stdin_writer;
  std::optional<PipeReader> stdout_reader;
};

inline constexpr const char* kStartFailedPrefix = "Couldn't start ffmpeg: ";

// Starts `program` with `args`. Standard input is a pipe when `feed_stdin`, else the null
// device; standard output likewise with `read_stdout`; standard error is always a pipe.
// Every descriptor of ours is closed in the child, and the child gets the default SIGPIPE.
webhost::Result<FfmpegProcess> spawn_ffmpeg(const std::filesystem::path& program,
                                            const std::vector<std::string>& args, bool feed_stdin,
                                            bool read_stdout);

// The spawner of the live engine: arguments, feed stdin, read stdout.
using Spawner = std::function<webhost::Result<FfmpegProcess>(const std::vector<std::string>& args,
                                                             bool feed_stdin, bool read_stdout)>;

inline constexpr const char* kSidecarName = "quorvel-ffmpeg";

// The sidecar's path in `folder`, or the text that says it isn't there.
webhost::Result<std::filesystem::path> resolve_sidecar(const std::filesystem::path& folder,
                                                       const std::string& name = kSidecarName);

// A spawner that runs the sidecar in `folder` (looked up again at every start).
Spawner sidecar_spawner(std::filesystem::path folder, std::string name = kSidecarName);

// A spawner that runs one fixed program (tests and benchmarks: /usr/bin/ffmpeg).
Spawner program_spawner(std::filesystem::path program);

// SIGPIPE is ignored process-wide so a write to a child that has gone fails as a value.
void ignore_sigpipe();

}  // namespace quorvel::ffmpeg
