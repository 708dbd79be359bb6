// The speech-model store against local HTTPS servers: source fallback, digests,
// progress, cancellation and two callers of one download.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>

#include <condition_variable>
#include <future>
#include <fstream>
#include <random>

#include "https_server.h"
#include "speech/model_store.h"

using namespace speech;
namespace fs = std::filesystem;

namespace {

// Tests ensure_model, which fetches a model file from an ordered list of sources into a folder,
// against local HTTPS servers that use certificates made once per suite. Each test gets its own
// folder, named from the pid and test name. Each also gets a random body of 5 MiB + 12345 bytes,
// whose SHA-256 and size config() writes into both model entries. Progress records each callback
// under a mutex, and flag() makes a fresh cancel flag set to false. The cases cover fallback,
// digests, redirects, cancelling mid-body and before or during connecting, two callers of one
// download and files already present.
std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The same seed always gives the same bytes; each mt19937 output is cut to its low byte.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Reads the whole file in binary mode; a file that can't be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ModelStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Writing to a socket whose peer has gone then returns an error instead of killing the test
    // process with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    certs_ = fs::temp_directory_path() / ("speech-certs-" + std::to_string(getpid()));
    fs::create_directories(certs_);
    ASSERT_TRUE(testhttps::make_certificates(certs_)) << "openssl could not make the test certificates";
  }
  static void TearDownTestSuite() { fs::remove_all(certs_); }

  void SetUp() override {
    if (!check_cpu_features()) GTEST_SKIP() << "processor without AVX2";
    dir_ = fs::temp_directory_path() / ("speech-store-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same pid and test name, so presence checks
    // start from an empty folder.
    fs::remove_all(dir_);
    // 5,242,880 + 12,345 = 5,255,225 bytes. That passes the 2 MiB and 4 MiB marks and ends past
    // both, so a download reports at least three times.
    body_ = random_bytes(5 * 1024 * 1024 + 12345, 7);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each source is followed by repository_path and the file name, so "/models" on the first source
  // gives "/models/acct/whisper.cpp/resolve/rev/ggml-base.en.bin". Both entries carry the same
  // digest and size, so either one verifies against body.
  ModelStoreConfig config(std::vector<std::string> sources, const std::string& body) const {
    ModelStoreConfig c;
    c.sources = std::move(sources);
    c.repository_path = "acct/whisper.cpp/resolve/rev";
    c.ca_file = (certs_ / "ca.pem").string();
    c.english = {"ggml-base.en.bin", sha256_hex(body), body.size()};
    c.multilingual = {"ggml-base.bin", sha256_hex(body), body.size()};
    return c;
  }

  struct Progress {
    std::mutex m;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // The lock is needed because callbacks may come from the download's thread; calls is read only
    // after ensure_model returns.
    ProgressFn fn() {
      return [this](std::uint64_t d, std::uint64_t t) {
        std::lock_guard lock(m);
        calls.emplace_back(d, t);
      };
    }
  };

  static inline fs::path certs_;
  fs::path dir_;
  std::string body_;
};

CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

TEST_F(ModelStore, FallsBackFromA404AndVerifies) {
  testhttps::Server app(certs_, [](const testhttps::Request&) { return testhttps::Response{404, {}, "missing"}; });
  testhttps::Server hub(certs_, [&](const testhttps::Request& r) {
    if (r.path != "/acct/whisper.cpp/resolve/rev/ggml-base.en.bin") return testhttps::Response{404, {}, ""};
    return testhttps::Response{200, {}, body_};
  });
  auto c = config({app.base() + "/models", hub.base()}, body_);
  Progress progress;
  // "en-US" selects the English entry, which is the only path the hub serves with a 200.
  auto path = ensure_model(c, dir_, model_for_language(c, "en-US"), flag(), progress.fn());
  ASSERT_TRUE(path) << path.message();
  EXPECT_EQ(*path, dir_ / "ggml-base.en.bin");
  EXPECT_EQ(read_file(*path), body_);
  EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin.part"));
  // The first source is asked once, and its 404 sends the download on to the hub without a retry.
  ASSERT_EQ(app.seen().size(), 1u);
  EXPECT_EQ(app.seen()[0].path, "/models/acct/whisper.cpp/resolve/rev/ggml-base.en.bin");
  EXPECT_EQ(app.seen()[0].headers["x-quorvel-client"], "app");
  // Every 2 MiB, then once at the total.
  ASSERT_GE(progress.calls.size(), 3u);
  for (auto [d, t] : progress.calls) EXPECT_EQ(t, body_.size());
  // The first report comes at the first 2 MiB boundary, not after each received chunk.
  EXPECT_GE(progress.calls[0].first, 2u * 1024 * 1024);
  EXPECT_EQ(progress.calls.back().first, body_.size());

  // A present model is used without any request.
  const int before = hub.requests();
  // The file now exists in dir_, so the hub's request count must not change.
  auto again = ensure_model(c, dir_, model_for_language(c, "en-US"), flag(), progress.fn());
  ASSERT_TRUE(again);
  EXPECT_EQ(hub.requests(), before);
}

TEST_F(ModelStore, RefusesABadDigest) {
  testhttps::Server hub(certs_, [&](const testhttps::Request&) { return testhttps::Response{200, {}, body_ + "x"}; });
  auto c = config({hub.base()}, body_);
  // The served body is one byte longer than the configured size and digest. Neither the target nor
  // its .part file may remain.
  auto path = ensure_model(c, dir_, c.english, flag(), nullptr);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.message(), kDownloadCorrupted);
  EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin.part"));
}

TEST_F(ModelStore, BothSourcesFailing) {
  testhttps::Server app(certs_, [](const testhttps::Request&) { return testhttps::Response{404, {}, ""}; });
  testhttps::Server hub(certs_, [](const testhttps::Request&) { return testhttps::Response{503, {}, ""}; });
  auto c = config({app.base() + "/models", hub.base()}, body_);
  auto path = ensure_model(c, dir_, c.english, flag(), nullptr);
  ASSERT_FALSE(path);
  // When every source fails, the message carries the last source's failure, here the hub's 503.
  EXPECT_EQ(path.message(), "Couldn't download the speech model: http status: 503");
  EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin.part"));

  // An untrusted certificate is a failed request too.
  auto untrusted = c;
  untrusted.sources = {hub.base()};
  // /dev/null holds no CA certificates, so the local server's certificate can't be verified.
  untrusted.ca_file = "/dev/null";
  auto tls = ensure_model(untrusted, dir_, c.english, flag(), nullptr);
  ASSERT_FALSE(tls);
  EXPECT_TRUE(tls.message().starts_with("Couldn't download the speech model: ")) << tls.message();
}

TEST_F(ModelStore, FollowsRedirectsAndReadsTotals) {
  testhttps::Server hub(certs_, [&](const testhttps::Request& r) {
    if (r.path.starts_with("/old/")) return testhttps::Response{302, {{"Location", "/new/file"}}, ""};
    testhttps::Response res{200, {}, body_};
    // With no content length the reported total falls back to the model entry's configured size.
    res.content_length = false;  // no content-length: totals are the table size
    return res;
  });
  auto c = config({hub.base() + "/old"}, body_);
  Progress progress;
  auto path = ensure_model(c, dir_, c.english, flag(), progress.fn());
  ASSERT_TRUE(path) << path.message();
  ASSERT_FALSE(progress.calls.empty());
  for (auto [d, t] : progress.calls) EXPECT_EQ(t, body_.size());

  // An empty body with content-length 0 against an empty model: no report at all.
  fs::remove_all(dir_);
  testhttps::Server empty(certs_, [](const testhttps::Request&) { return testhttps::Response{200, {}, ""}; });
  auto e = config({empty.base()}, "");
  Progress none;
  auto got = ensure_model(e, dir_, e.english, flag(), none.fn());
  ASSERT_TRUE(got) << got.message();
  // With a total of zero no progress callback fires, not even a final one.
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(fs::file_size(*got), 0u);
}

TEST_F(ModelStore, CancelDuringTheDownloadLeavesNothing) {
  std::mutex m;
  std::condition_variable cv;
  bool go_on = false;
  testhttps::Server hub(certs_, [&](const testhttps::Request&) {
    testhttps::Response res{200, {}, body_};
    // After 3 MiB the server waits until the client's first progress callback, at 2 MiB, has set
    // cancel and released it, or until 30 s pass. Cancel therefore lands while the body is still
    // being sent.
    res.after_piece = [&](std::size_t sent) {
      if (sent != 3u * 1024 * 1024) return;
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return go_on; });
    };
    return res;
  });
  auto c = config({hub.base()}, body_);
  auto cancel = flag();
  ProgressFn progress = [&](std::uint64_t, std::uint64_t) {
    cancel->store(true);
    std::lock_guard lock(m);
    go_on = true;
    cv.notify_all();
  };
  auto path = ensure_model(c, dir_, c.english, cancel, progress);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.message(), kDownloadCancelled);
  EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin.part"));

  // Cancelled before the first request: nothing is asked.
  auto early = flag();
  early->store(true);
  const int before = hub.requests();
  // A flag already set ends the call with kDownloadCancelled before any request reaches the
  // server.
  EXPECT_EQ(ensure_model(c, dir_, c.english, early, nullptr).message(), kDownloadCancelled);
  EXPECT_EQ(hub.requests(), before);
}

// A source that takes the connection and then says nothing, not even the TLS greeting.
class SilentSource {
 public:
  // listen_loopback fills port_ with the port it bound, which the test puts into the source URL.
  SilentSource() { fd_ = testhttps::listen_loopback(port_); }
  ~SilentSource() {
    drop();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Waits for the client's connection; false after `limit` without one.
  bool take(std::chrono::seconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // The timeout is in milliseconds; a timeout (0) or a poll error (-1) both give false.
    if (::poll(&p, 1, static_cast<int>(limit.count() * 1000)) <= 0) return false;
    // Only one connection is ever accepted, and it is never read from or written to.
    taken_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return taken_ >= 0;
  }
  // Ends the taken connection (lets a client that ignores cancelling finish).
  void drop() {
    // Safe to call twice; the destructor calls it before closing the listening socket.
    if (taken_ >= 0) ::close(taken_);
    taken_ = -1;
  }

 private:
  // taken_ is -1 while no connection is held.
  int fd_ = -1, port_ = 0, taken_ = -1;
};

TEST_F(ModelStore, CancellingEndsADownloadFromASourceThatNeverAnswers) {
  // https: stuck in the connect phase (the handshake); http: the request sent, no answer.
  for (const char* scheme : {"https", "http"}) {
    SCOPED_TRACE(scheme);
    SilentSource silent;
    auto c = config({std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port())}, body_);
    auto cancel = flag();
    // Runs the download on another thread so this one can wait for the connection and then set
    // cancel.
    auto result = std::async(std::launch::async, [&] { return ensure_model(c, dir_, c.english, cancel, nullptr); });
    ASSERT_TRUE(silent.take(std::chrono::seconds(30)));
    cancel->store(true);
    // Only a hang guard: without the cancel taking effect the source must be dropped to go on.
    const bool ended = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) silent.drop();
    auto path = result.get();
    EXPECT_TRUE(ended) << "the download went on after it was cancelled";
    ASSERT_FALSE(path);
    EXPECT_EQ(path.message(), kDownloadCancelled);
    EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin.part"));
  }
}

TEST_F(ModelStore, TwoCallersShareOneDownload) {
  std::atomic<int> serving{0};
  testhttps::Server hub(certs_, [&](const testhttps::Request&) {
    // Counts requests started; the main thread waits for the first before it starts the second
    // caller.
    ++serving;
    testhttps::Response res{200, {}, body_};
    // Slow enough that the second caller arrives while the first still downloads.
    res.after_piece = [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    return res;
  });
  auto c = config({hub.base()}, body_);
  Result<fs::path> a = speech_error("unset"), b = speech_error("unset");
  std::thread ta([&] { a = ensure_model(c, dir_, c.english, flag(), nullptr); });
  while (serving.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread tb([&] { b = ensure_model(c, dir_, c.english, flag(), nullptr); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.message();
  ASSERT_TRUE(b) << b.message();
  EXPECT_EQ(*a, *b);
  // One request in total: the second caller got the first caller's file instead of fetching its
  // own.
  EXPECT_EQ(hub.requests(), 1);
  EXPECT_EQ(read_file(*a), body_);
  EXPECT_FALSE(fs::exists(dir_ / "ggml-base.en.bin.part"));
}

TEST_F(ModelStore, PresentFileOrFolderNeedsNoNetwork) {
  // An existing path is taken as present without checking its type, size or digest. The truncated
  // file passes too, and port 9 is never contacted.
  fs::create_directories(dir_ / "ggml-base.bin");  // a folder of that name counts as present
  std::ofstream(dir_ / "ggml-base.en.bin") << "truncated";
  auto c = config({"https://127.0.0.1:9"}, body_);
  EXPECT_TRUE(ensure_model(c, dir_, c.english, flag(), nullptr));
  EXPECT_TRUE(ensure_model(c, dir_, c.multilingual, flag(), nullptr));
}
