// The host's end of the extension road, spoken to as the web-process module does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <mutex>
#include <vector>

#include "ext_road.h"
#include "ext_wire.h"

using namespace webhost;
using namespace webhost::gtk::wire;

namespace {

// Opens a client connection as the web process would. A failed connect is recorded as a test
// failure, but the descriptor is still returned.
int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// MSG_NOSIGNAL keeps a write to a connection the host closed from raising SIGPIPE, so it fails the
// assertion instead of ending the test process.
void put(int fd, const void* p, std::size_t n) { ASSERT_EQ(::send(fd, p, n, MSG_NOSIGNAL), ssize_t(n)); }

// A request frame is a fixed RequestHead (id and the three lengths), then name, headers and body
// back to back with no separators; the host finds where each part ends from the lengths.
void send_request(int fd, std::uint32_t id, const std::string& name, const std::string& headers, const std::string& body) {
  RequestHead head{id, std::uint32_t(name.size()), std::uint32_t(headers.size()), std::uint32_t(body.size())};
  put(fd, &head, sizeof head);
  put(fd, (name + headers + body).data(), name.size() + headers.size() + body.size());
}

// One answer, or nothing when the host closed the connection (within the timeout).
bool read_reply(int fd, ReplyHead& head, std::string& data) {
  // A 60-second poll bounds the wait. A closed connection also polls readable, and the short recv
  // that follows then returns false.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) return false;
  if (recv(fd, &head, sizeof head, MSG_WAITALL) != ssize_t(sizeof head)) return false;
  data.resize(head.kind == kSharedBytes ? 0 : head.size);  // a shared answer's bytes wait in its slot
  return data.empty() || recv(fd, data.data(), data.size(), MSG_WAITALL) == ssize_t(data.size());
}

// The head that opens every accepted connection, with the memory file passed along (-1 when none).
int read_region(int fd, ReplyHead& head) {
  // The region head arrives with a descriptor attached. On any failure a descriptor already
  // received is closed so it doesn't leak.
  pollfd p{fd, POLLIN, 0};
  int passed = -1;
  if (poll(&p, 1, 60000) != 1 || recv_with_fd(fd, &head, sizeof head, MSG_WAITALL, passed) != ssize_t(sizeof head)) {
    if (passed >= 0) close(passed);
    return -1;
  }
  return passed;
}

class ExtRoadTest : public ::testing::Test {
 protected:
  // The handler records each request under the mutex, then answers by command. "bytes" echoes the
  // body raw, "fail" returns an error, and "later" parks the Answer in held for the test to call.
  // Anything else gets JSON built from the token header, the body size and the x-fs-rid header.
  void SetUp() override {
    auto r = ExtRoad::start([this](ExtRoad::Request req, ExtRoad::Answer answer) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(req);
      }
      if (req.command == "bytes") return answer(Reply::raw(req.body));
      if (req.command == "fail") return answer(Reply::error("No."));
      if (req.command == "later") return held.push_back(std::move(answer));
      answer(Reply::value({{"token", req.headers["x-ipc-token"]}, {"n", req.body.size()}, {"rid", req.headers["x-fs-rid"]}}));
    });
    // start returns a result that converts to false on failure; its message says why, and SetUp
    // stops there.
    ASSERT_TRUE(r) << r.message();
    road = std::move(*r);
  }
  std::unique_ptr<ExtRoad> road;
  std::mutex mutex;
  std::vector<ExtRoad::Request> seen;
  std::vector<ExtRoad::Answer> held;  // answers given later by the test
};

TEST_F(ExtRoadTest, CarriesRequestsOfAnOpenedConnectionAndAnswersEachById) {
  struct stat st{};
  ASSERT_EQ(stat(road->socket_path().c_str(), &st), 0);
  // The socket's parent folder, found by cutting at the last '/', must grant nothing to group or
  // others.
  ASSERT_EQ(stat(road->socket_path().substr(0, road->socket_path().rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket's folder is the host user's alone";

  int fd = connect_to(road->socket_path());
  // A connection opens with the raw secret bytes; only after that does the host send the region
  // head with the memory file.
  put(fd, road->secret().data(), road->secret().size());
  ReplyHead region{};
  int mfd = read_region(fd, region);
  ASSERT_GE(mfd, 0);
  EXPECT_EQ(region.kind, kRegion);
  close(mfd);
  // 300 KiB of patterned bytes (i*7 cut to a char), so any loss or reordering shows up in the
  // comparison.
  std::string body(300 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7);
  // Header names are sent in mixed case but read back lower-cased, both by the handler's
  // "x-ipc-token" lookup and in seen[0].headers["content-type"].
  send_request(fd, 1, "plugin:fs|write", R"({"X-Fs-Rid": "3", "X-Ipc-Token": "tok", "Content-Type": "application/octet-stream"})", body);
  send_request(fd, 2, "bytes", "{}", std::string("\0\1\xff", 3));
  // Headers that aren't JSON give an empty header map (checked on seen[2]) instead of a refused
  // request.
  send_request(fd, 3, "fail", "not json", "");

  ReplyHead head{};
  std::string data;
  // The three replies come back in request order, each tagged with its request's id.
  ASSERT_TRUE(read_reply(fd, head, data));
  EXPECT_EQ(head.id, 1u);
  EXPECT_EQ(head.kind, kJson);
  EXPECT_EQ(Json::parse(data), (Json{{"token", "tok"}, {"n", body.size()}, {"rid", "3"}}));
  ASSERT_TRUE(read_reply(fd, head, data));
  EXPECT_EQ(head.id, 2u);
  EXPECT_EQ(head.kind, kBytes);
  EXPECT_EQ(data, std::string("\0\1\xff", 3));
  ASSERT_TRUE(read_reply(fd, head, data));
  EXPECT_EQ(head.id, 3u);
  EXPECT_EQ(head.kind, kError);
  // An error's payload is JSON text, so the message arrives quoted.
  EXPECT_EQ(data, "\"No.\"");
  close(fd);

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, Bytes(body.begin(), body.end()));
  EXPECT_EQ(seen[0].headers["content-type"], "application/octet-stream");
  EXPECT_TRUE(seen[2].headers.empty());
}

TEST_F(ExtRoadTest, ClosesConnectionsWithoutTheSecretOrWithOversizedFrames) {
  struct Case {
    const char* what;
    std::string hello;
    RequestHead head;
  };
  std::string wrong = road->secret();
  // Changing only the first character keeps the length right, so the comparison itself, not a
  // length check, has to refuse it.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::vector<Case> cases = {
      {"a wrong secret", wrong, {1, 4, 2, 0}},
      {"a short secret", road->secret().substr(0, 10), {1, 4, 2, 0}},
      {"a name too long", road->secret(), {1, kMaxName + 1, 2, 0}},
      {"headers too long", road->secret(), {1, 4, kMaxHeaders + 1, 0}},
  };
  for (const auto& c : cases) {
    int fd = connect_to(road->socket_path());
    put(fd, c.hello.data(), c.hello.size());
    ReplyHead head{};
    // A short secret can never be completed, so the write side is shut to end the hello. Otherwise
    // a head follows with six bytes: a four-byte name and "{}" as headers.
    if (c.hello.size() < kSecretSize) shutdown(fd, SHUT_WR);
    else put(fd, &c.head, sizeof c.head), put(fd, "sink{}", 6);
    // Only the right secret gets the memory file, and nothing more once a frame is too big.
    if (c.hello == road->secret()) {
      int mfd = read_region(fd, head);
      EXPECT_GE(mfd, 0) << c.what;
      if (mfd >= 0) close(mfd);
    }
    std::string data;
    // Every case must end with no reply, because the host closes the connection.
    EXPECT_FALSE(read_reply(fd, head, data)) << c.what;
    close(fd);
  }
  std::lock_guard lock(mutex);
  // None of the four connections delivered a request to the handler.
  EXPECT_TRUE(seen.empty());
}

TEST_F(ExtRoadTest, LargeByteAnswersTravelInSharedSlotsTheWebProcessCanOnlyRead) {
  int fd = connect_to(road->socket_path());
  put(fd, road->secret().data(), road->secret().size());
  ReplyHead region{};
  int mfd = read_region(fd, region);
  ASSERT_GE(mfd, 0);
  // The region head reuses its fields: size holds the slot count and pad the byte size of one
  // slot.
  EXPECT_EQ(region.size, kSlots);
  EXPECT_EQ(region.pad, kSlotSize);
  int seals = fcntl(mfd, F_GET_SEALS);
  // The memory file must be sealed against shrinking, growing and further sealing.
  EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  // A writable shared mapping has to fail, while the read-only mapping below succeeds.
  EXPECT_EQ(mmap(nullptr, kSlotSize, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0), MAP_FAILED) << "the web process can't write to it";
  EXPECT_NE(ftruncate(mfd, 0), 0) << "nor shrink it under the host";
  std::size_t size = std::size_t(kSlots) * kSlotSize;
  auto* base = static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, mfd, 0));
  ASSERT_NE(base, MAP_FAILED);
  // The mapping stays usable after the descriptor is closed.
  close(mfd);

  // Content derived from a seed, so each answer can be checked against the exact body it echoes.
  auto body = [](std::uint32_t n, char seed) {
    std::string b(n, '\0');
    for (std::uint32_t i = 0; i < n; ++i) b[i] = char(seed + i * 13);
    return b;
  };
  // Five large answers while none is given back: four take slots, the fifth the socket; a
  // small one always takes the socket.
  for (std::uint32_t id = 1; id <= 5; ++id) send_request(fd, id, "bytes", "{}", body(kSharedFrom + id, char(id)));
  // kSharedFrom - 1 is just under the size that goes to a slot, while ids 1 to 5 send
  // kSharedFrom+1 to kSharedFrom+5 bytes.
  send_request(fd, 6, "bytes", "{}", body(kSharedFrom - 1, 6));
  std::vector<std::uint32_t> slots;
  for (std::uint32_t id = 1; id <= 6; ++id) {
    ReplyHead head{};
    std::string data;
    ASSERT_TRUE(read_reply(fd, head, data));
    EXPECT_EQ(head.id, id);
    if (head.kind == kSharedBytes) {
      // A shared answer carries no bytes on the socket: they wait in the slot.
      ASSERT_LT(head.pad, kSlots);
      slots.push_back(head.pad);
      // The bytes are read straight from the mapping at slot index times kSlotSize, with head.size
      // as their length.
      EXPECT_EQ(std::string(base + std::size_t(head.pad) * kSlotSize, head.size), body(kSharedFrom + id, char(id))) << id;
    } else {
      EXPECT_EQ(head.kind, kBytes) << id;
      EXPECT_EQ(data, id == 6 ? body(kSharedFrom - 1, 6) : body(kSharedFrom + id, char(id))) << id;
    }
  }
  EXPECT_EQ(slots.size(), std::size_t(kSlots));
  // A slot given back serves the next large answer.
  RequestHead release{kReleaseId, slots[2], 0, 0};
  put(fd, &release, sizeof release);
  // A body of exactly kSharedFrom bytes also goes to a slot, and the freed slots[2] is the only
  // one free.
  send_request(fd, 7, "bytes", "{}", body(kSharedFrom, 7));
  ReplyHead head{};
  std::string data;
  ASSERT_TRUE(read_reply(fd, head, data));
  EXPECT_EQ(head.kind, kSharedBytes);
  EXPECT_EQ(head.pad, slots[2]);
  EXPECT_EQ(std::string(base + std::size_t(head.pad) * kSlotSize, head.size), body(kSharedFrom, 7));
  munmap(const_cast<char*>(base), size);
  close(fd);
}

TEST_F(ExtRoadTest, AnswersNeverWaitForAPeerThatDoesNotRead) {
  int fd = connect_to(road->socket_path());
  put(fd, road->secret().data(), road->secret().size());
  // "later" parks its Answer in held; the loop spins until the handler has run.
  send_request(fd, 1, "later", "{}", "");
  for (;;) {
    std::lock_guard lock(mutex);
    if (!held.empty()) break;
  }
  // Far more than a socket buffer holds, to a peer that reads nothing: the answering
  // thread (the first thread, in the host) hands it over and goes on at once.
  auto answered = std::async(std::launch::async, [this] {
    std::lock_guard lock(mutex);
    // 64 MiB of raw bytes, far more than any socket buffer holds.
    held[0](Reply::raw(Bytes(64u << 20, 7)));
  });
  // Ready only if giving the answer doesn't block on the unread socket; 20 seconds bounds a hang.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  close(fd);
}

TEST_F(ExtRoadTest, LetsGoOfEachConnectionOnceItEnds) {
  // Five complete request and answer rounds, each closing its connection afterwards.
  for (int round = 0; round < 5; ++round) {
    int fd = connect_to(road->socket_path());
    put(fd, road->secret().data(), road->secret().size());
    send_request(fd, 1, "bytes", "{}", "x");
    ReplyHead head{};
    std::string data;
    ASSERT_TRUE(read_reply(fd, head, data));
    close(fd);
  }
  // Each web process that goes (a reload, a closed window) takes its threads and state along.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Connections are let go asynchronously, so the count is polled every 5 ms up to a 20-second
  // deadline instead of read once.
  while (road->open_connections() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(road->open_connections(), 0u);
}

}  // namespace
