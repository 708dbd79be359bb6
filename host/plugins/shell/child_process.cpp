/*
 * Starts a program with posix_spawn and hands all reading to a detached thread. spawn moves the
 * parent's pipe ends into a new Child and starts reader with its own shared_ptr, so the Child
 * lives until the process is reaped. reader polls stdout, stderr and the pidfd, passes output to
 * the sink, reaps the process, then calls exited last. write_stdin, close_stdin and kill share
 * mutex_ with reaped_. LineSplitter turns byte chunks into lines.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace webhost::plugins {

namespace {

// If this returns -1, pidfd_ stays negative and kill falls back to the numeric pid.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipes {
  // Each pair is {read end, write end}. The destructor closes every end still held, on failure as
  // well as success.
  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  ~Pipes() {
    for (auto& p : fds)
      for (int fd : p)
        if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::shared_ptr<Child>> Child::spawn(const Request& req, ChildSink sink) {
  Pipes pipes;
  for (auto& p : pipes.fds)
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::string("Couldn't create a pipe: ") + std::strerror(errno) + ".");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[0][0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[1][1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[2][1], 2);
  if (req.cwd) posix_spawn_file_actions_addchdir_np(&actions, req.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored in the host, but the child expects the default
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // An empty mask, so the child starts with no blocked signals whatever this thread blocks.
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> owned;
  // argv[0] is the program path, followed by the request's arguments. The strings in owned back
  // the char pointers until posix_spawn returns.
  owned.push_back(req.program.string());
  owned.insert(owned.end(), req.args.begin(), req.args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, req.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0)
    return fail("Couldn't start \"" + req.program.filename().string() + "\": " + std::strerror(rc) + ".");

  auto child = std::shared_ptr<Child>(new Child());
  child->pid_ = pid;
  child->pidfd_ = pidfd_open(pid);
  // Swapping leaves -1 in Pipes. Its destructor then closes only the child's ends, never the ones
  // the Child now owns.
  std::swap(child->in_, pipes.fds[0][1]);
  std::swap(child->out_, pipes.fds[1][0]);
  std::swap(child->err_, pipes.fds[2][0]);
  if (!req.keep_stdin) child->close_stdin();
  std::thread([child, sink = std::move(sink)]() mutable { child->reader(std::move(sink)); }).detach();
  return child;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

void Child::reader(ChildSink sink) {
  using clock = std::chrono::steady_clock;
  std::uint8_t buf[65536];
  std::optional<clock::time_point> exited_at;
  // The index array maps poll slots back to 0 for stdout, 1 for stderr and 2 for the pidfd.
  int* fds[2] = {&out_, &err_};
  for (;;) {
    pollfd p[3];
    int n = 0;
    int index[3];
    for (int i = 0; i < 2; ++i)
      if (*fds[i] >= 0) p[n] = {*fds[i], POLLIN, 0}, index[n++] = i;
    // The loop ends once both output pipes have hit end-of-file or an error.
    if (n == 0) break;
    // The pidfd is watched only until it first reports the exit. After that, poll wakes every 100
    // ms to check the grace period.
    if (pidfd_ >= 0 && !exited_at) p[n] = {pidfd_, POLLIN, 0}, index[n++] = 2;
    // Once the process is gone, a descendant that keeps a pipe open gets two seconds.
    int timeout = exited_at ? 100 : -1;
    int ready = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0 && exited_at && clock::now() - *exited_at > std::chrono::seconds(2)) break;
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      if (index[k] == 2) {
        exited_at = clock::now();
        continue;
      }
      int& fd = *fds[index[k]];
      // A read of 0 bytes (end-of-file) or a hard error closes that stream.
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        close_fd(fd);
        continue;
      }
      if (sink.output) sink.output(index[k] == 0 ? Stream::Stdout : Stream::Stderr, {buf, static_cast<std::size_t>(got)});
    }
  }
  int status = 0;
  // Reaps the child, retrying only on EINTR.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that kill checks. Once the pid is reaped and could be reused, kill
    // refuses to send a signal.
    reaped_ = true;
    close_fd(in_);
  }
  close_fd(out_);
  close_fd(err_);
  ExitStatus st;
  // Both fields stay empty if the status shows neither an exit nor a signal.
  if (WIFEXITED(status)) st.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) st.signal = WTERMSIG(status);
  if (sink.exited) sink.exited(st);
}

Status Child::write_stdin(std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (in_ < 0) return fail("The process's input is closed.");
  std::size_t done = 0;
  // Loops over partial writes while holding the mutex, so concurrent writes don't interleave. It
  // blocks while the pipe is full.
  while (done < data.size()) {
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("Couldn't write to the process: ") + std::strerror(errno) + ".");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void Child::close_stdin() {
  std::lock_guard lock(mutex_);
  close_fd(in_);
}

Status Child::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) return fail("The process has already ended.");
  int rc = pidfd_ >= 0 ? pidfd_send_signal(pidfd_, SIGKILL) : ::kill(pid_, SIGKILL);
  // ESRCH counts as success: the process is gone but not yet reaped.
  if (rc != 0 && errno != ESRCH) return fail(std::string("Couldn't stop the process: ") + std::strerror(errno) + ".");
  return {};
}

bool Child::running() const {
  std::lock_guard lock(mutex_);
  return !reaped_;
}

void LineSplitter::feed(std::span<const std::uint8_t> data, const std::function<void(std::string)>& line) {
  for (std::uint8_t b : data) {
    char c = static_cast<char>(b);
    // "\r\n" yields one line even when its two bytes arrive in separate feed calls. "a\n\nb"
    // yields "a" and "", and leaves "b" pending.
    if (c == '\n' && after_cr_) {  // the second half of "\r\n"
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\n' || c == '\r') {
      line(std::move(pending_));
      pending_.clear();
      continue;
    }
    pending_ += c;
    // With a max of 4, "abcdef\n" yields "abcd" and then "ef".
    if (pending_.size() >= max_) {
      line(std::move(pending_));
      pending_.clear();
    }
  }
}

void LineSplitter::finish(const std::function<void(std::string)>& line) {
  // after_cr_ is reset too, so the splitter can be fed again from a clean state.
  if (!pending_.empty()) line(std::move(pending_));
  pending_.clear();
  after_cr_ = false;
}

}  // namespace webhost::plugins
