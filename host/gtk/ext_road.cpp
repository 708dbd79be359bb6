#include "ext_road.h"

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <span>
#include <thread>

#include "../common/router.h"
#include "ext_wire.h"
#include "webhost/glib_ptr.h"
#include "webhost/secrets.h"

namespace webhost {

namespace {

using namespace gtk::wire;

// One answer on its way: the head and JSON text, or the head and the reply's own bytes.
struct Frame {
  Reply reply;
  ReplyHead head{};
  std::string text;
  std::size_t sent = 0;  // bytes of head and body already written

  Frame(std::uint32_t id, Reply r) : reply(std::move(r)) {
    Encoded e = encode(reply);
    if (e.kind != WireKind::Bytes) text = std::move(e.text);
    head = {id, static_cast<std::uint32_t>(e.kind), static_cast<std::uint32_t>(body().size()), 0};
  }
  std::span<const std::uint8_t> body() const {
    if (reply.kind == Reply::Kind::Bytes) return reply.bytes;
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  std::size_t size() const { return sizeof head + body().size(); }
  // Writes what the socket takes; `wait` blocks until all is written. False once the peer is gone.
  bool write(int fd, bool wait) {
    while (sent < size()) {
      iovec parts[2];
      int n = 0;
      if (sent < sizeof head) parts[n++] = {reinterpret_cast<char*>(&head) + sent, sizeof head - sent};
      std::size_t from = sent > sizeof head ? sent - sizeof head : 0;
      if (from < body().size()) parts[n++] = {const_cast<std::uint8_t*>(body().data()) + from, body().size() - from};
      msghdr msg{};
      msg.msg_iov = parts;
      msg.msg_iovlen = static_cast<std::size_t>(n);
      ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (w <= 0) return false;
      sent += static_cast<std::size_t>(w);
    }
    return true;
  }
};

// One web process. An answer is written at once as far as the socket takes it without
// waiting; what is left goes to the connection's own writer, so no answering thread (the
// first one least) ever waits on a peer.
struct Connection {
  int fd;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Frame> queue;  // the front may be partly written
  bool writing = false;     // the writer holds the front
  bool closing = false;
  std::thread reader, writer;

  explicit Connection(int f) : fd(f) {}
  ~Connection() { close(fd); }

  void answer(std::uint32_t id, Reply r) {
    Frame frame(id, std::move(r));
    std::lock_guard lock(mutex);
    if (closing) return;
    if (queue.empty() && !writing) {
      if (!frame.write(fd, false)) {
        shutdown(fd, SHUT_RDWR);  // the peer is gone: the reader ends too
        return;
      }
      if (frame.sent == frame.size()) return;
    }
    queue.push_back(std::move(frame));
    cv.notify_one();
  }

  void write_loop() {
    for (;;) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) return;
      writing = true;
      Frame& front = queue.front();
      lock.unlock();
      bool ok = front.write(fd, true);
      lock.lock();
      writing = false;
      queue.pop_front();
      if (!ok) {
        shutdown(fd, SHUT_RDWR);  // the peer is gone: the reader ends too
        return;
      }
    }
  }

  void stop_writer() {
    {
      std::lock_guard lock(mutex);
      closing = true;
      // The front stays while the writer holds it.
      queue.erase(writing ? std::next(queue.begin()) : queue.begin(), queue.end());
    }
    cv.notify_one();
  }
};

std::map<std::string, std::string> parse_headers(const std::string& text) {
  std::map<std::string, std::string> out;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (auto& [k, v] : j.items())
    if (v.is_string()) put_header(out, k, v.get<std::string>());
  return out;
}

}  // namespace

struct ExtRoad::Impl {
  Handler handler;
  std::string secret;
  int listen_fd = -1;
  int wake_fd = -1;  // the acceptor's wake-up: a connection ended, or the road stops
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::list<std::shared_ptr<Connection>> connections;
  std::vector<std::shared_ptr<Connection>> ended;

  void wake() {
    std::uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }

  static void join(Connection& c) {
    c.stop_writer();
    if (c.writer.joinable()) c.writer.join();
    if (c.reader.joinable()) c.reader.join();
  }

  // Joins the threads of connections that have ended and lets their state go.
  void reap() {
    std::vector<std::shared_ptr<Connection>> done;
    {
      std::lock_guard lock(mutex);
      done.swap(ended);
    }
    for (auto& c : done) join(*c);
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) {
        std::uint64_t n;
        (void)!read(wake_fd, &n, sizeof n);
        reap();
        if (stopping) {
          std::lock_guard lock(mutex);
          for (auto& c : connections) shutdown(c->fd, SHUT_RDWR);
          if (connections.empty()) return;
          continue;
        }
      }
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (stopping) {
        close(fd);
        continue;
      }
      auto conn = std::make_shared<Connection>(fd);
      std::lock_guard lock(mutex);
      connections.push_back(conn);
      auto self = std::prev(connections.end());
      conn->writer = std::thread([c = conn.get()] { c->write_loop(); });
      conn->reader = std::thread([this, conn, self] {
        read_loop(conn);
        shutdown(conn->fd, SHUT_RDWR);
        std::lock_guard lock(mutex);
        ended.push_back(*self);
        connections.erase(self);
        wake();
      });
    }
  }

  void read_loop(const std::shared_ptr<Connection>& keep) {
    Connection& conn = *keep;
    std::string hello(kSecretSize, '\0');
    if (!read_all(conn.fd, hello.data(), hello.size()) || !same_text(hello, secret)) return;
    for (;;) {
      RequestHead head{};
      if (!read_all(conn.fd, &head, sizeof head)) return;
      if (head.name_size > kMaxName || head.headers_size > kMaxHeaders || head.body_size > kMaxBody) return;
      Request r;
      r.command.resize(head.name_size);
      std::string headers(head.headers_size, '\0');
      r.body.resize(head.body_size);
      if (!read_all(conn.fd, r.command.data(), r.command.size()) || !read_all(conn.fd, headers.data(), headers.size()) ||
          !read_all(conn.fd, r.body.data(), r.body.size()))
        return;
      r.headers = parse_headers(headers);
      std::uint32_t id = head.id;
      handler(std::move(r), [keep, id](Reply reply) { keep->answer(id, std::move(reply)); });
    }
  }
};

Result<std::unique_ptr<ExtRoad>> ExtRoad::start(Handler handler) {
  std::unique_ptr<ExtRoad> road(new ExtRoad);
  road->impl_ = std::make_unique<Impl>();
  Impl& impl = *road->impl_;
  impl.handler = std::move(handler);
  auto secret = random_token();
  if (!secret) return secret.error();
  impl.secret = road->secret_ = *secret;
  GChars dir(g_dir_make_tmp("webhost-XXXXXX", nullptr));  // mode 0700
  if (!dir) return fail("The host could not make a folder for its page road.");
  road->dir_ = dir.get();
  road->path_ = road->dir_ + "/road";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (road->path_.size() >= sizeof addr.sun_path) return fail("The host's page road has too long a path.");
  std::strcpy(addr.sun_path, road->path_.c_str());
  impl.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl.listen_fd < 0 || bind(impl.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl.listen_fd, 16) != 0)
    return fail(std::string("The host could not open its page road: ") + std::strerror(errno) + ".");
  impl.wake_fd = eventfd(0, EFD_CLOEXEC);
  if (impl.wake_fd < 0) return fail("The host could not open its page road.");
  impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
  return road;
}

std::size_t ExtRoad::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size() + impl_->ended.size();
}

ExtRoad::~ExtRoad() {
  if (!impl_) return;
  if (impl_->acceptor.joinable()) {
    // Every reader ends on its shut connection; the acceptor reaps them all, then stops.
    impl_->stopping = true;
    impl_->wake();
    impl_->acceptor.join();
    impl_->reap();
  }
  if (impl_->listen_fd >= 0) close(impl_->listen_fd);
  if (impl_->wake_fd >= 0) close(impl_->wake_fd);
  if (!path_.empty()) g_unlink(path_.c_str());
  if (!dir_.empty()) g_rmdir(dir_.c_str());
}

}  // namespace webhost
