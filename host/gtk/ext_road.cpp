#include "ext_road.h"

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ext_wire.h"
#include "raw_road.h"

namespace webhost {

namespace {

using namespace gtk::wire;

// One web process. Answers may come from any thread, after the reader has gone.
struct Connection {
  int fd;
  std::mutex write_mutex;
  explicit Connection(int f) : fd(f) {}
  ~Connection() { close(fd); }

  void answer(std::uint32_t id, const Reply& r) {
    std::string text;
    ReplyHead head{id, kJson, 0, 0};
    const void* data = nullptr;
    if (r.kind == Reply::Kind::Bytes) {
      head.kind = kBytes;
      data = r.bytes.data();
      head.size = static_cast<std::uint32_t>(r.bytes.size());
    } else {
      head.kind = r.is_error() ? kError : kJson;
      text = r.json.dump(-1, ' ', false, Json::error_handler_t::replace);
      data = text.data();
      head.size = static_cast<std::uint32_t>(text.size());
    }
    std::lock_guard lock(write_mutex);
    if (write_all(fd, &head, sizeof head) && head.size) write_all(fd, data, head.size);
  }
};

std::map<std::string, std::string> parse_headers(const std::string& text) {
  std::map<std::string, std::string> out;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (auto& [k, v] : j.items()) {
    if (!v.is_string()) continue;
    std::string key = k;
    for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
    out[key] = v.get<std::string>();
  }
  return out;
}

}  // namespace

struct ExtRoad::Impl {
  Handler handler;
  std::string secret;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<std::thread> readers;

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto conn = std::make_shared<Connection>(fd);
      std::lock_guard lock(mutex);
      connections.push_back(conn);
      readers.emplace_back([this, conn] { read_loop(conn); });
    }
  }

  void read_loop(const std::shared_ptr<Connection>& conn) {
    std::string hello(kSecretSize, '\0');
    if (!read_all(conn->fd, hello.data(), hello.size()) || !same_text(hello, secret)) {
      shutdown(conn->fd, SHUT_RDWR);
      return;
    }
    for (;;) {
      RequestHead head{};
      if (!read_all(conn->fd, &head, sizeof head)) break;
      if (head.name_size > kMaxName || head.headers_size > kMaxHeaders || head.body_size > kMaxBody) break;
      Request r;
      r.page_id = head.page_id;
      r.command.resize(head.name_size);
      std::string headers(head.headers_size, '\0');
      r.body.resize(head.body_size);
      if (!read_all(conn->fd, r.command.data(), r.command.size()) || !read_all(conn->fd, headers.data(), headers.size()) ||
          !read_all(conn->fd, r.body.data(), r.body.size()))
        break;
      r.headers = parse_headers(headers);
      std::uint32_t id = head.id;
      handler(std::move(r), [conn, id](Reply reply) { conn->answer(id, reply); });
    }
    shutdown(conn->fd, SHUT_RDWR);
  }
};

Result<std::unique_ptr<ExtRoad>> ExtRoad::start(Handler handler) {
  std::unique_ptr<ExtRoad> road(new ExtRoad);
  road->impl_ = std::make_unique<Impl>();
  Impl& impl = *road->impl_;
  impl.handler = std::move(handler);
  impl.secret = road->secret_ = random_token();
  gchar* dir = g_dir_make_tmp("webhost-XXXXXX", nullptr);  // mode 0700
  if (!dir) return fail("The host could not make a folder for its page road.");
  road->dir_ = dir;
  g_free(dir);
  road->path_ = road->dir_ + "/road";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (road->path_.size() >= sizeof addr.sun_path) return fail("The host's page road has too long a path.");
  std::strcpy(addr.sun_path, road->path_.c_str());
  impl.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl.listen_fd < 0 || bind(impl.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl.listen_fd, 16) != 0)
    return fail(std::string("The host could not open its page road: ") + std::strerror(errno) + ".");
  impl.stop_fd = eventfd(0, EFD_CLOEXEC);
  if (impl.stop_fd < 0) return fail("The host could not open its page road.");
  impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
  return road;
}

ExtRoad::~ExtRoad() {
  if (!impl_) return;
  if (impl_->acceptor.joinable()) {
    std::uint64_t one = 1;
    (void)!write(impl_->stop_fd, &one, sizeof one);
    impl_->acceptor.join();
  }
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& c : impl_->connections) shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& t : impl_->readers) t.join();
  if (impl_->listen_fd >= 0) close(impl_->listen_fd);
  if (impl_->stop_fd >= 0) close(impl_->stop_fd);
  if (!path_.empty()) g_unlink(path_.c_str());
  if (!dir_.empty()) g_rmdir(dir_.c_str());
}

}  // namespace webhost
