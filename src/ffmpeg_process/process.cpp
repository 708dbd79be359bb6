/*
 * Starts FFmpeg children with posix_spawn and tracks them until they are reaped. spawn_ffmpeg
 * makes close-on-exec pipes, maps the child's ends onto descriptors 0 to 2, starts the child in
 * its own process group with default SIGPIPE, and returns a shared ChildProcess with the parent's
 * pipe ends. ChildProcess caches the exit status in exit_, and every reap happens under mutex_, so
 * its waits, kill and destructor agree on whether pid_ still names the child. The spawners bind
 * spawn_ffmpeg to a fixed program or to the sidecar.
 */
#include "ffmpeg_process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Declared here because POSIX defines it without putting it in a header; handed to posix_spawn so
// the child inherits this process's environment.
extern char** environ;

namespace quorvel::ffmpeg {

using webhost::fail;

// The self-move check keeps reset() from closing the descriptor that would then be taken back.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

webhost::Result<std::size_t> PipeReader::read(std::span<std::uint8_t> into) {
  if (!fd_.valid()) return fail("The pipe is closed.");
  for (;;) {
    ssize_t n = ::read(fd_.get(), into.data(), into.size());
    // 0 means every write end is closed; interrupted reads are retried.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(std::strerror(errno));
  }
}

webhost::Status PipeWriter::write_all(std::span<const std::uint8_t> bytes) {
  if (!fd_.valid()) return fail("The pipe is closed.");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the span, so the loop resumes after what went through.
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

ExitStatus status_from(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

}  // namespace

ChildProcess::~ChildProcess() {
  // A handle dropped while its process runs must not leave it running or a zombie behind.
  std::lock_guard lock(mutex_);
  // Once reaped, the id may belong to another process, so nothing is sent. Otherwise the blocking
  // waitpid after the kills leaves no zombie; exit_ stays unset as the handle is going.
  if (exit_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
}

webhost::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  if (exit_) return exit_;
  int raw = 0;
  pid_t r;
  do r = ::waitpid(pid_, &raw, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return fail(std::strerror(errno));
  // WNOHANG gives 0 while the child runs; a status is cached so a later call never waits on the id
  // again.
  if (r == 0) return std::optional<ExitStatus>{};
  exit_ = status_from(raw);
  return exit_;
}

webhost::Status ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (exit_) return {};
  // The child leads its own process group; a wrapper script's own children go too.
  ::kill(-pid_, SIGKILL);
  // The group id equals pid_ because the spawn sets process group 0; the group kill's result is
  // ignored, and ESRCH on the child itself counts as already gone.
  if (::kill(pid_, SIGKILL) < 0 && errno != ESRCH) return fail(std::strerror(errno));
  return {};
}

webhost::Result<ExitStatus> ChildProcess::wait() {
  {
    std::lock_guard lock(mutex_);
    if (exit_) return *exit_;
  }
  // Wait without reaping, so the lock stays free for kill() meanwhile; reap under it.
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its id can't be reused before try_wait reaps it under
  // the lock.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
    if (errno == EINTR) continue;
    if (errno == ECHILD) break;  // reaped by another thread's try_wait
    return fail(std::strerror(errno));
  }
  auto r = try_wait();
  if (!r) return r.error();
  if (!*r) return fail("The process is still running.");
  return **r;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = try_wait();
    if (r && *r) return **r;
    if (!r) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // Polls at most every 20 ms, never past the deadline: a 50 ms timeout sleeps 20, 20, then
    // about 10. A try_wait error also gives none.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
  }
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

namespace {

struct Pipe {
  Fd read, write;
};

// Room for about a second of a high-bitrate stream: fewer wake-ups per byte moved. A
// refusal (a lower system limit) leaves the default size.
constexpr int kStreamPipeSize = 1 << 20;

webhost::Result<Pipe> make_pipe(bool stream) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return fail(std::string(kStartFailedPrefix) + std::strerror(errno));
  if (stream) ::fcntl(fds[1], F_SETPIPE_SZ, kStreamPipeSize);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Owns the spawn attribute objects so each early return after this point still destroys them.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

webhost::Result<FfmpegProcess> spawn_ffmpeg(const std::filesystem::path& program,
                                            const std::vector<std::string>& args, bool feed_stdin,
                                            bool read_stdout) {
  ignore_sigpipe();
  auto start_error = [](int err) { return fail(std::string(kStartFailedPrefix) + std::strerror(err)); };

  std::optional<Pipe> in, out;
  if (feed_stdin) {
    auto p = make_pipe(true);
    if (!p) return p.error();
    in = std::move(*p);
  }
  if (read_stdout) {
    auto p = make_pipe(true);
    if (!p) return p.error();
    out = std::move(*p);
  }
  auto err = make_pipe(false);
  if (!err) return err.error();

  SpawnParts parts;
  auto* fa = &parts.actions;
  // dup2 onto 0..2 clears close-on-exec for those three only.
  if (in) posix_spawn_file_actions_adddup2(fa, in->read.get(), 0);
  else posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (out) posix_spawn_file_actions_adddup2(fa, out->write.get(), 1);
  else posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(fa, err->write.get(), 2);
  // Descriptors opened elsewhere in the process without close-on-exec stay ours too.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);

  // Ignored dispositions survive exec, so SIGPIPE, ignored by ignore_sigpipe, goes back to
  // default; the empty mask stops the spawning thread's blocked signals reaching the child; group
  // 0 makes the child lead a group whose id is its pid, which kill() relies on.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&parts.attr, &defaults);
  posix_spawnattr_setsigmask(&parts.attr, &empty);
  posix_spawnattr_setpgroup(&parts.attr, 0);
  posix_spawnattr_setflags(&parts.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  // posix_spawn takes non-const char*, so the arguments are copied; the program path serves as
  // argv[0] and a null ends the list.
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno.
  int rc = ::posix_spawn(&pid, path.c_str(), fa, &parts.attr, argv.data(), environ);
  if (rc != 0) return start_error(rc);

  FfmpegProcess p;
  p.child = std::make_shared<ChildProcess>(pid);
  // Only the parent's ends move out; the parent's copy of the child's stderr write end must close,
  // or reads would never see end of stream after the child exits.
  p.stderr_reader = PipeReader(std::move(err->read));
  if (in) p.stdin_writer.emplace(std::move(in->write));
  if (out) p.stdout_reader.emplace(std::move(out->read));
  return p;  // the child's ends close here, as the Pipe members go
}

webhost::Result<std::filesystem::path> resolve_sidecar(const std::filesystem::path& folder, const std::string& name) {
  auto path = folder / name;
  if (::access(path.c_str(), X_OK) != 0)
    return fail("Couldn't find the program " + name + " in " + folder.string() + ": " + std::strerror(errno));
  return path;
}

Spawner sidecar_spawner(std::filesystem::path folder, std::string name) {
  return [folder = std::move(folder), name = std::move(name)](const std::vector<std::string>& args, bool feed,
                                                              bool read) -> webhost::Result<FfmpegProcess> {
    auto path = resolve_sidecar(folder, name);
    if (!path) return path.error();
    return spawn_ffmpeg(*path, args, feed, read);
  };
}

Spawner program_spawner(std::filesystem::path program) {
  return [program = std::move(program)](const std::vector<std::string>& args, bool feed, bool read) {
    return spawn_ffmpeg(program, args, feed, read);
  };
}

}  // namespace quorvel::ffmpeg
