/*
 * Keeps one running instance per user and identifier. Setup picks a private folder, and
 * try_primary takes an exclusive flock on the lock file there. The process holding the lock
 * listens on a Unix socket in the same folder. A process that can't get the lock is a second
 * launch: hand_over sends its argv and cwd as JSON, and the process then exits. The server's
 * thread handles one connection at a time: it reads to end of stream, answers "ok\n" or "no\n",
 * and only then passes the launch on, which the plugin posts to the main thread.
 */
#include "single_instance.h"

#include "scope.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace webhost::plugins {

namespace {

// Largest accepted launch message, 1 MiB; read_all may go past it by up to one buffer, and serve
// then rejects the text by its size.
constexpr std::size_t kMaxMessage = 1 << 20;

// sun_path must hold the path plus its terminating NUL, hence the >= test; the copy includes that
// terminator.
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return fail("The instance folder's path is too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// mkdir tolerates an existing entry, so lstat then checks whatever is there. It must be a real
// directory (lstat doesn't follow a symlink), owned by this user, with no group or other bits; for
// example mode 0750 gives 0750 & 077 = 050 and is refused.
Status private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Couldn't create " + dir.string() + ": " + std::strerror(errno) + ".");
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail("The folder " + dir.string() + " isn't a private folder of this user.");
  return {};
}

// Loops until every byte is sent; MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE. A zero or failed send other than EINTR gives false, and a send timeout counts as a
// failure.
bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until end of stream, an error or a receive timeout. It stops once the text exceeds
// `limit`, so callers detect an oversized message by size > limit; at most limit + 4096 bytes are
// kept.
std::string read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) break;
  }
  return out;
}

// Bounds each recv and send call, so a peer that stops reading or writing can't hold the accept
// thread or a second launch indefinitely.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// XDG_RUNTIME_DIR counts only when it is an absolute path. The fallback base, such as
// /tmp/webhost-1000 for uid 1000, is checked to be private before the identifier folder inside it
// is checked.
Result<std::filesystem::path> instance_dir(const std::string& identifier) {
  std::filesystem::path base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    base = runtime;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = std::filesystem::path(tmp && *tmp == '/' ? tmp : "/tmp") / ("webhost-" + std::to_string(::getuid()));
    if (auto s = private_folder(base); !s) return s.error();
  }
  auto dir = base / identifier;
  if (auto s = private_folder(dir); !s) return s.error();
  return dir;
}

// Returns a server, a null pointer when another process holds the lock (flock with LOCK_NB fails
// with EWOULDBLOCK), or an error. The lock fd is stored before the later steps, so any later
// failure destroys the server and releases the lock.
Result<std::unique_ptr<InstanceServer>> InstanceServer::try_primary(const std::filesystem::path& dir) {
  auto lock_path = dir / "instance.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("Couldn't open " + lock_path.string() + ": " + std::strerror(errno) + ".");
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(lock);
    if (e == EWOULDBLOCK) return std::unique_ptr<InstanceServer>();
    return fail("Couldn't lock " + lock_path.string() + ": " + std::strerror(e) + ".");
  }
  auto server = std::unique_ptr<InstanceServer>(new InstanceServer());
  server->lock_fd_ = lock;
  server->socket_path_ = dir / "instance.sock";
  auto addr = socket_address(server->socket_path_);
  if (!addr) return addr.error();
  // Holding the lock, any socket file left behind is a dead instance's.
  ::unlink(server->socket_path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("Couldn't open the instance socket: ") + std::strerror(errno) + ".");
  server->listen_fd_ = fd;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 || ::listen(fd, 8) != 0)
    return fail("Couldn't listen on " + server->socket_path_.string() + ": " + std::strerror(errno) + ".");
  return server;
}

// stop ends the thread and removes the socket first. Closing the lock fd then releases the flock,
// so a later launch can become primary.
InstanceServer::~InstanceServer() {
  stop();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// on_launch runs on this thread, not the caller's. The loop ends when accept4 fails for any reason
// other than EINTR or ECONNABORTED, as it does after stop's shutdown.
void InstanceServer::serve(std::function<void(std::vector<std::string>, std::string)> on_launch) {
  int fd = listen_fd_;
  thread_ = std::thread([fd, on_launch = std::move(on_launch)] {
    for (;;) {
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the socket was shut down
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      // Only a peer running as this user is read from; any other peer gets "no\n" without its data
      // being read.
      bool own = ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
      set_timeouts(conn, 5);
      std::string text = own ? read_all(conn, kMaxMessage) : std::string();
      auto message = nlohmann::json::parse(text, nullptr, false);
      // The size test catches read_all stopping past the limit. A parse failure yields a discarded
      // value, which is not an object.
      bool valid = own && text.size() <= kMaxMessage && message.is_object() && message["argv"].is_array() &&
                   message["cwd"].is_string();
      std::vector<std::string> argv;
      if (valid)
        for (auto& a : message["argv"]) {
          // One non-string argument rejects the whole launch.
          if (!a.is_string()) valid = false;
          else argv.push_back(a);
        }
      // The answer is sent and the connection closed before on_launch runs, so the second launch
      // can exit without waiting for the handler.
      write_all(conn, valid ? "ok\n" : "no\n");
      ::close(conn);
      if (valid) on_launch(std::move(argv), message["cwd"].get<std::string>());
    }
  });
}

// shutdown makes the blocked accept4 fail, so join returns. Closing only after the join keeps the
// fd number from being reused while the thread may still use it. Resetting listen_fd_ makes a
// second call do nothing.
void InstanceServer::stop() {
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
}

// Each attempt opens a fresh socket, and shutdown(SHUT_WR) after the message gives the server's
// read_all its end of stream. The do-while makes at least one attempt even with zero patience,
// then retries every 50 ms until the deadline: about 200 attempts for the default 10 seconds.
Status hand_over(const std::filesystem::path& dir, const std::vector<std::string>& argv, const std::string& cwd,
                 std::chrono::milliseconds patience) {
  auto addr = socket_address(dir / "instance.sock");
  if (!addr) return addr.error();
  // The replace handler turns bytes that aren't valid UTF-8 into replacement characters instead of
  // throwing.
  std::string message = nlohmann::json{{"argv", argv}, {"cwd", cwd}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto deadline = std::chrono::steady_clock::now() + patience;
  std::string last_error = "no answer";
  do {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("Couldn't open a socket: ") + std::strerror(errno) + ".");
    set_timeouts(fd, 10);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      std::string answer;
      if (write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0) answer = read_all(fd, 16);
      ::close(fd);
      if (answer == "ok\n") return {};
      last_error = answer == "no\n" ? "the running instance refused the launch" : "no answer";
    } else {
      last_error = std::strerror(errno);
      ::close(fd);
    }
    // The running instance may still be starting: its lock is taken before its socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return fail("Another instance of the application is running but didn't take the launch (" + last_error + ").");
}

Plugin single_instance(SecondInstanceFn on_second_instance) {
  // Shared by setup and on_exit so the exit hook can stop whatever server setup created; it stays
  // null in a second launch.
  auto server = std::make_shared<std::unique_ptr<InstanceServer>>();
  Plugin p("single-instance");
  p.setup([server, on_second_instance](App& app) -> Status {
    auto dir = instance_dir(app.config().identifier.empty() ? "webhost" : app.config().identifier);
    if (!dir) return dir.error();
    auto primary = InstanceServer::try_primary(*dir);
    if (!primary) return primary.error();
    if (!*primary) {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      if (auto s = hand_over(*dir, process_arguments(), cwd.string()); !s) return s;
      // The running instance has the launch; this process ends here, before any window.
      std::fflush(nullptr);
      // _Exit skips destructors and atexit handlers, so stdio buffers are flushed by hand first.
      std::_Exit(0);
    }
    *server = std::move(*primary);
    App* a = &app;
    (*server)->serve([a, on_second_instance](std::vector<std::string> argv, std::string cwd) {
      a->run_on_main([a, on_second_instance, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
        if (on_second_instance) on_second_instance(*a, std::move(argv), std::move(cwd));
      });
    });
    return {};
  });
  p.on_exit([server](App&) {
    if (*server) (*server)->stop();
  });
  return p;
}

}  // namespace webhost::plugins
