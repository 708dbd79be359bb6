/*
 * Starts a host executable as the leader of its own process group, with private HOME and XDG
 * folders, the shared Xvfb display, and stdout and stderr appended to a log in that home. It then
 * talks to the host over a Unix socket whose path it passes in WEBHOST_TEST_CONTROL. Requests are
 * single JSON lines tagged with an increasing id, and replies are matched by that id, so eval,
 * windows and the waiting helpers all go through request. start must run before any request, since
 * it creates the folders, spawns the host and connects. wait_exit reaps the host once and caches
 * its code, which connect and eval use to notice an early exit; terminate ends the whole group and
 * is also run by the destructor before the private home goes.
 */
#include "host_driver.h"

#include "folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// The name joins the test process id with a random number, so parallel test processes sharing one
// temp directory get different homes.
std::filesystem::path temp_folder(const char* prefix) {
  std::random_device rd;
  auto p = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(p);
  return p;
}

// Forks and execs argv[0] as given with exactly env as its environment; execve does no PATH
// search, so argv[0] must be a path. The child reads /dev/null, sends stdout and stderr to log
// when one is given, and keeps no descriptor from 3 to 1023 except extra_fd. Returns the child's
// pid, or -1 when fork fails; a failed chdir or exec shows only later, as exit code 126 or 127.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log, const std::filesystem::path& cwd, int extra_fd = -1) {
  // Helpers a process leaves behind (the webview's web and network processes) come back to
  // this process when it ends, so they can be waited for before their folders go.
  static const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
  // execve needs char pointers that stay valid until it runs, so envp and args point into these
  // local strings.
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // A mutable copy is needed because args needs char* pointers and argv is const.
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Its own group lets terminate and end_process_group signal the host and every helper at once
    // with kill(-group).
    setpgid(0, 0);
    // A test process that is killed (a timeout) takes what it started along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!log.empty()) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      // O_APPEND keeps what an earlier start with the same log already wrote.
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Spares extra_fd so Xvfb can write its display number into the pipe.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != extra_fd) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

// The static lambda runs only once per test process, and E2E_DISPLAY skips Xvfb entirely. Xvfb
// chooses a free display itself and writes its number, ended by a newline, to the -displayfd
// descriptor; for example "99\n" gives ":99". If pipe fails, the display is an empty string.
const std::string& Display::get() {
  static std::string display = [] {
    if (const char* d = std::getenv("E2E_DISPLAY")) return std::string(d);
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    std::map<std::string, std::string> env;
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    pid_t pid = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                      env, "/dev/null", {}, fds[1]);
    // Closing the parent's write end means read sees end of file, rather than blocking, if Xvfb
    // ends without writing.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // A static copy is needed because the atexit handler must be a captureless lambda and cannot
    // capture pid.
    static pid_t xvfb = pid;
    std::atexit([] { kill(xvfb, SIGTERM); waitpid(xvfb, nullptr, 0); });
    return ":" + number;
  }();
  return display;
}

HostProcess::HostProcess(Options options) : options_(std::move(options)) {
  if (options_.home.empty()) {
    home_ = temp_folder("e2e-home-");
    own_home_ = true;
  } else {
    home_ = options_.home;
  }
  // Both names include this object's address, so two HostProcess objects that share one given home
  // don't collide while both live.
  socket_path_ = home_ / ("control-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".sock");
  log_path_ = home_ / ("host-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
}

// terminate runs first so that no helper is still writing into the home while it is removed. A
// given home is never removed, and E2E_KEEP keeps a private one.
HostProcess::~HostProcess() {
  terminate();
  if (fd_ >= 0) close(fd_);
  if (own_home_ && !std::getenv("E2E_KEEP")) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
}

// Builds the environment almost from nothing, passing on only PATH, LANG, LC_ALL and TZ from the
// test's own. options_.env is applied last, so it overrides any value set here, DISPLAY included.
std::map<std::string, std::string> HostProcess::environment() const {
  std::map<std::string, std::string> env;
  for (const char* keep : {"PATH", "LANG", "LC_ALL", "TZ"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  env["HOME"] = home_.string();
  env["XDG_DATA_HOME"] = (home_ / "data").string();
  env["XDG_CACHE_HOME"] = (home_ / "cache").string();
  env["XDG_CONFIG_HOME"] = (home_ / "config").string();
  env["XDG_RUNTIME_DIR"] = (home_ / "run").string();
  // The first call in the process starts the shared Xvfb.
  env["DISPLAY"] = Display::get();
  env["WEBHOST_MOCK_CAPTURE"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  env["GTK_A11Y"] = "none";
  // Without control, the host gets no socket path and start does not connect.
  if (options_.control) env["WEBHOST_TEST_CONTROL"] = socket_path_.string();
  for (auto& [k, v] : options_.env) env[k] = v;
  return env;
}

bool HostProcess::start() {
  for (const char* sub : {"data", "cache", "config", "run"}) std::filesystem::create_directories(home_ / sub);
  // The XDG base directory rules expect the runtime directory to be accessible only by its owner,
  // hence owner_all (0700).
  std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> argv{options_.executable.string()};
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  pid_ = spawn(argv, environment(), log_path_, options_.cwd);
  if (pid_ <= 0) return false;
  // The host leads its own group (see spawn), so its pid is also the group id.
  group_ = pid_;
  // With control on, start succeeds only once the socket accepts within 30s. Without control,
  // success only means the fork worked.
  return !options_.control || connect(30s);
}

// Retries every 50ms, since the host creates its socket some time after it starts. A host exit
// seen along the way returns false at once instead of waiting out the timeout.
bool HostProcess::connect(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (wait_exit(0ms)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying size-1 bytes into a zeroed struct keeps sun_path null-terminated.
    std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return true;
    }
    close(fd);
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Each call sends the next id and returns the reply carrying it. Lines that aren't JSON, or that
// carry another id (such as the late answer to an earlier request that timed out), are dropped.
// buffer_ keeps bytes after the last newline between calls, because a read can end mid-line.
std::optional<Json> HostProcess::request(Json req, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  int id = next_id_++;
  req["id"] = id;
  std::string line = req.dump() + "\n";
  // A host that has gone fails the request (and the test shows its log) rather than ending
  // the test with SIGPIPE.
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    while (nl != std::string::npos) {
      Json answer = Json::parse(buffer_.substr(0, nl), nullptr, false);
      buffer_.erase(0, nl + 1);
      if (!answer.is_discarded() && answer.value("id", -1) == id) return answer;
      nl = buffer_.find('\n');
    }
    // The time left is recomputed on each pass, so several partial reads share one deadline. A
    // poll timeout or error, a read error, or end of file from a closed host each give nullopt.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, n);
  }
}

EvalResult HostProcess::eval(const std::string& window, const std::string& script, std::chrono::milliseconds timeout) {
  auto answer = request({{"window", window}, {"script", script}}, timeout);
  if (!answer) {
    // Say why: a host that ended shows its exit code, and a crash its report.
    std::string why = "no answer from the host";
    // Waits up to 200ms for the host to exit. If it did, the message adds the exit code and every
    // regular file in any crash-reports folder under data.
    if (auto code = wait_exit(200ms)) {
      why += " (it ended with code " + std::to_string(*code) + ")";
      std::error_code ec;
      for (auto& e : std::filesystem::recursive_directory_iterator(home_ / "data", ec))
        if (e.path().parent_path().filename() == "crash-reports" && e.is_regular_file())
          why += "\n" + e.path().string() + ":\n" + read_file(e.path());
    }
    return {false, nullptr, why};
  }
  // A reply with ok false yields the host's error text, or "failed" when it gives none.
  if (!answer->value("ok", false)) return {false, nullptr, answer->value("error", "failed")};
  return {true, (*answer)["value"], {}};
}

// No answer gives an empty array, so has_window and wait_window treat a silent host as having no
// windows.
Json HostProcess::windows() {
  auto answer = request({{"op", "windows"}}, 10s);
  return answer ? (*answer)["value"] : Json::array();
}

bool HostProcess::has_window(const std::string& label) {
  for (auto& w : windows())
    if (w.value("label", "") == label) return true;
  return false;
}

// Only a JSON true counts; a failed eval or any other value, such as 1 or "true", is retried after
// 50ms. Each eval may take up to 10s, so the whole wait can overrun timeout by about that much.
bool HostProcess::wait_until(const std::string& window, const std::string& script, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = eval(window, script, 10s);
    if (r.ok && r.value == true) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The label and the visibility must match together, so this can wait for a window to hide as well
// as to show.
bool HostProcess::wait_window(const std::string& label, bool visible, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& w : windows())
      if (w.value("label", "") == label && w.value("visible", false) == visible) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Once the host is reaped, its code stays in exit_code_ and pid_ becomes -1, so later calls return
// the same code without waitpid. A death by signal maps to 128 plus the signal number; for
// example, SIGKILL (9) gives 137. A timeout of 0ms checks only once.
std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// kill with signal 0 sends nothing and only asks whether any member is left; ESRCH means none is.
// Reaping first matters because a zombie still counts as present. If the group outlives grace,
// SIGKILL gets 10s more, and false means members were still there after that.
bool end_process_group(pid_t group, std::chrono::milliseconds grace) {
  if (group <= 0) return true;
  kill(-group, SIGTERM);
  bool killed = false;
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // Reap what has ended (orphans of the group are this process's children: see spawn).
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (kill(-group, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (killed) return false;
      kill(-group, SIGKILL);
      killed = true;
      deadline = std::chrono::steady_clock::now() + 10s;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The group is signalled rather than just the host, so helpers get SIGTERM as well, and the host's
// own exit is awaited so wait_exit records its code. Setting group_ to -1 makes later calls,
// including the destructor's, do nothing.
void HostProcess::terminate() {
  if (group_ <= 0) return;
  if (pid_ > 0) {
    kill(-group_, SIGTERM);
    if (!wait_exit(5s)) {
      kill(-group_, SIGKILL);
      wait_exit(5s);
    }
  }
  // The host is gone; its helpers still write into the private home until they end.
  end_process_group(group_, 5s);
  group_ = -1;
}

// Rereads the whole log on each call; StandIn polls it this way to find its address.
std::string HostProcess::output() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace e2e
