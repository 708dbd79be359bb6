// Frames between the web-process extension and the host. The extension opens with the
// secret it was started with; then each request is a RequestHead followed by the command
// name, the headers as a JSON object (the page's token among them) and the body, and each
// answer a ReplyHead and its data.
//
// Large byte answers skip the socket: once the secret is accepted the host passes a sealed
// memory file (kRegion, with the descriptor attached; `size` slots of `pad` bytes), and an
// answer in a slot is a kSharedBytes head (`size` bytes in slot `pad`) with nothing after it.
// The extension copies the bytes out and gives the slot back with a RequestHead whose id is
// kReleaseId and whose name_size is the slot.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace webhost::gtk::wire {

inline constexpr std::uint32_t kSecretSize = 64;  // hex characters
inline constexpr std::uint32_t kMaxName = 4096;
inline constexpr std::uint32_t kMaxHeaders = 64 * 1024;
inline constexpr std::uint32_t kMaxBody = 1024u * 1024 * 1024;

struct RequestHead {
  std::uint32_t id;
  std::uint32_t name_size;
  std::uint32_t headers_size;
  std::uint32_t body_size;
};

// Answer kinds, as the page sees them too.
// kInto: the bytes were written into the array the caller gave; the value is their count.
enum ReplyKind : std::uint32_t { kJson = 0, kError = 1, kBytes = 2, kUnavailable = 3, kInto = 4 };
// Only between the host and the extension; the page sees kBytes.
enum SharedKind : std::uint32_t { kSharedBytes = 16, kRegion = 17 };
inline constexpr std::uint32_t kReleaseId = 0;  // request ids start at 1 and skip 0
inline constexpr std::uint32_t kSlots = 4;
inline constexpr std::uint32_t kSlotSize = 8u * 1024 * 1024;
// Smaller answers ride the socket, where one copy costs less than a slot's round trip.
inline constexpr std::uint32_t kSharedFrom = 64u * 1024;

struct ReplyHead {
  std::uint32_t id;
  std::uint32_t kind;
  std::uint32_t size;
  std::uint32_t pad;
};

// Whole writes and reads on a blocking socket; false once the peer is gone.
inline bool write_all(int fd, const void* p, std::size_t n) {
  auto* c = static_cast<const char*>(p);
  while (n) {
    ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// One receive that also takes a descriptor passed along (`passed`, -1 when none).
inline ssize_t recv_with_fd(int fd, void* p, std::size_t n, int flags, int& passed) {
  passed = -1;
  iovec iov{p, n};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r;
  do r = recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
  while (r < 0 && errno == EINTR);
  if (r > 0)
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
        std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
  return r;
}

inline bool read_all(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n) {
    ssize_t r = ::read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace webhost::gtk::wire
