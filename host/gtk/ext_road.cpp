#include "ext_road.h"

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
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
  // An answer already in shared slot `slot`: the head alone travels.
  Frame(std::uint32_t id, std::uint32_t slot, std::size_t n) : reply(Reply::raw({})) {
    head = {id, kSharedBytes, static_cast<std::uint32_t>(n), slot};
  }
  std::span<const std::uint8_t> body() const {
    if (head.kind == kSharedBytes) return {};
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

  // Large answers go through slots of a memory file shared with the web process: a byte
  // reply on the socket wakes the web process once per socket buffer, which under load
  // costs far more than the copy.
  std::uint8_t* region = nullptr;
  std::uint32_t busy = 0;  // one bit per slot, under `mutex`

  explicit Connection(int f) : fd(f) {}
  ~Connection() {
    if (region) munmap(region, std::size_t(kSlots) * kSlotSize);
    close(fd);
  }

  // Passes the web process the sealed memory file; without it every answer rides the socket.
  void offer_region() {
    const std::size_t size = std::size_t(kSlots) * kSlotSize;
    int mfd = memfd_create("webhost-answers", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mfd < 0) return;
    void* p = ftruncate(mfd, static_cast<off_t>(size)) == 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0) : MAP_FAILED;
    // Sealed so that the web process can't shrink it under the host's writes, nor write to it.
    bool sealed = p != MAP_FAILED && (fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) == 0 ||
                                      fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0);
    if (!sealed) {
      if (p != MAP_FAILED) munmap(p, size);
      close(mfd);
      return;
    }
    ReplyHead head{0, kRegion, kSlots, kSlotSize};
    iovec iov{&head, sizeof head};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &mfd, sizeof mfd);
    ssize_t w;
    do w = sendmsg(fd, &msg, MSG_NOSIGNAL);  // the first thing written: nothing else is queued yet
    while (w < 0 && errno == EINTR);
    close(mfd);
    if (w == static_cast<ssize_t>(sizeof head)) {
      std::lock_guard lock(mutex);
      region = static_cast<std::uint8_t*>(p);
      return;
    }
    munmap(p, size);
    if (w > 0) shutdown(fd, SHUT_RDWR);  // half a head: the stream can't be read any more
  }

  int take_slot() {
    std::lock_guard lock(mutex);
    for (std::uint32_t i = 0; i < kSlots; ++i)
      if (!(busy & (1u << i))) {
        busy |= 1u << i;
        return static_cast<int>(i);
      }
    return -1;
  }

  void release(std::uint32_t slot) {
    std::lock_guard lock(mutex);
    if (slot < kSlots) busy &= ~(1u << slot);
  }

  void answer(std::uint32_t id, Reply r) {
    std::size_t n = r.kind == Reply::Kind::Bytes ? r.bytes.size() : 0;
    if (region && n >= kSharedFrom && n <= kSlotSize) {
      if (int slot = take_slot(); slot >= 0) {
        std::memcpy(region + std::size_t(slot) * kSlotSize, r.bytes.data(), n);
        return send(Frame(id, static_cast<std::uint32_t>(slot), n));
      }
    }
    send(Frame(id, std::move(r)));
  }

  void send(Frame frame) {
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
    conn.offer_region();
    for (;;) {
      RequestHead head{};
      if (!read_all(conn.fd, &head, sizeof head)) return;
      if (head.id == kReleaseId) {
        if (head.headers_size || head.body_size) return;
        conn.release(head.name_size);
        continue;
      }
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
