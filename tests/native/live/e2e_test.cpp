// End to end on loopback: Debian's nginx with its RTMP module receives what the engine
// sends, fed through the write path from a source FFmpeg made.
#include "../support/loopback.h"
#include "live_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace quorvel::live;
using namespace live_test;

namespace {

// Used both to make the test source and, through program_spawner, for every FFmpeg the engine
// starts.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

using test_support::free_port;
using test_support::accepts;

// A private nginx-rtmp on a free loopback port, recording every stream it receives.
class RtmpServer {
 public:
  // Tries up to five ports, because a port that free_port reports can be taken before nginx binds
  // it; each attempt rewrites nginx.conf and starts a fresh nginx. If every attempt fails, ready()
  // stays false and SetUp reports early.log.
  explicit RtmpServer(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir / "rec");
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = free_port();
      // daemon off and master_process off keep the spawned child as the whole server, so killing
      // it stops nginx; record_unique off names each recording rec/<key>.flv, which is the path
      // recording() builds.
      std::ofstream(dir / "nginx.conf")
          << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
             "daemon off;\nmaster_process off;\nuser root;\n"
          << "pid " << (dir / "nginx.pid").string() << ";\n"
          << "error_log " << (dir / "error.log").string() << " info;\n"
          << "events { worker_connections 64; }\n"
             "rtmp { server { listen 127.0.0.1:" << port_ << ";\n"
          << "  application live { live on; record all; record_unique off; record_path " << (dir / "rec").string()
          << "; } } }\n";
      // Both flags are false, so nothing is piped to nginx's input or read from its output.
      auto p = quorvel::ffmpeg::spawn_ffmpeg(
          "/usr/sbin/nginx", {"-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e", (dir / "early.log").string()},
          false, false);
      if (!p) continue;
      process_ = std::move(*p);
      // A port that accepts connections means nginx is listening; it is polled every 50 ms for up
      // to 15 s.
      auto deadline = std::chrono::steady_clock::now() + 15s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port_)) {
          ready_ = true;
          break;
        }
        auto exited = process_.child->try_wait();
        // A failed try_wait abandons the attempt just as an exit does.
        if (!exited || *exited) break;  // the port was taken meanwhile: try another
        std::this_thread::sleep_for(50ms);
      }
      // Kills a server that never came up before process_ is overwritten by the next attempt.
      if (!ready_) (void)process_.child->kill();
    }
  }
  // server_ is declared after dir_ in the fixture, so this kill and reap run before nginx's
  // directory is deleted.
  ~RtmpServer() {
    if (process_.child) {
      (void)process_.child->kill();
      (void)process_.child->wait();
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string url(const std::string& key) const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + key; }
  std::filesystem::path recording(const std::string& key) const { return dir_ / "rec" / (key + ".flv"); }

 private:
  std::filesystem::path dir_;
  quorvel::ffmpeg::FfmpegProcess process_;
  int port_ = 0;
  bool ready_ = false;
};

// Progress goes to stderr (pipe:2) once per second instead of the interactive stats line.
std::vector<std::string> progress_args() {
  return {"-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:2", "-stats_period", "1"};
}

// The encoder a page builds for a recorder feeding it through `live_write`.
std::vector<std::string> encoder_args() {
  // Reads Matroska from stdin after a probe of 1 MB and 1 s. Video is fitted into 320x240 and
  // centred: a 320x180 frame would get (240-180)/2 = 30 rows of padding above and below. Audio is
  // resampled to 48 kHz. A keyframe comes every 2 s (-g 60 at 30 fps, and forced at t ≥ 2n).
  // MPEG-TS leaves on stdout with each packet flushed.
  auto a = progress_args();
  for (const char* s : {"-probesize", "1000000", "-analyzeduration", "1000000", "-i", "pipe:0", "-filter_complex",
                        "[0:v:0]scale=320:240:force_original_aspect_ratio=decrease,pad=320:240:(ow-iw)/2:(oh-ih)/2,"
                        "setsar=1,fps=30,format=yuv420p[v];[0:a:0]aresample=48000:async=1[a]",
                        "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                        "-b:v", "600k", "-maxrate", "600k", "-bufsize", "1200k", "-g", "60", "-force_key_frames",
                        "expr:gte(t,n_forced*2)", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-f", "mpegts", "-muxdelay",
                        "0", "-flush_packets", "1", "pipe:1"})
    a.push_back(s);
  return a;
}

// Copies the engine's MPEG-TS unchanged into FLV at url. quick_probe cuts probing from 5 MB and
// 2.1 s down to 200 kB and 0.3 s. -rw_timeout is in microseconds, so a stalled network read or
// write gives up after 15 s.
std::vector<std::string> sender_args(const std::string& url, bool quick_probe = false) {
  auto a = progress_args();
  std::vector<std::string> rest{"-probesize", quick_probe ? "200000" : "5000000", "-analyzeduration",
                                quick_probe ? "300000" : "2100000", "-f", "mpegts", "-i", "pipe:0", "-map", "0", "-c",
                                "copy", "-f", "flv", "-flvflags", "no_duration_filesize", "-rw_timeout", "15000000", url};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// The 12-second source is made once per suite. Each test gets its own temp directory, nginx, event
// recorder and LiveState, so no session or recording carries over between tests.
class LiveE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_dir_ = new TempDir();
    // What a recorder hands over: Matroska with H.264 and Opus ("video/webm;codecs=avc1,opus").
    run_capture(kFfmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f",
                  "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "12", "-c:v", "libx264", "-preset",
                  "ultrafast", "-b:v", "400k", "-c:a", "libopus", "-f", "matroska",
                  (*source_dir_ / "source.webm").string()});
  }
  static void TearDownTestSuite() { delete source_dir_; }

  void SetUp() override {
    source_ = read_file(*source_dir_ / "source.webm");
    // run_capture yields an empty string when FFmpeg can't be spawned, and it drops FFmpeg's
    // errors, so the source's size is what shows the suite setup worked.
    ASSERT_GT(source_.size(), 100'000u) << "the test source wasn't made";
    server_ = std::make_unique<RtmpServer>(dir_ / "nginx");
    ASSERT_TRUE(server_->ready()) << read_file(dir_ / "nginx" / "early.log");
    env_.spawn = quorvel::ffmpeg::program_spawner(kFfmpeg);
    env_.events = events_.sink();
  }

  // Writes `seconds` of the source in real time, as a recorder would, in pieces every 250 ms.
  void feed(std::uint32_t session, double seconds, double total_seconds = 12.0) {
    // Bytes are taken in proportion to time. A 600000-byte source with seconds 8 and total_seconds
    // 12 gives end 400000 and 32 pieces. Piece i spans end*i/pieces to end*(i+1)/pieces, so each
    // piece is 12500 bytes and the pieces meet with no gap or overlap.
    std::size_t end = std::min(source_.size(), static_cast<std::size_t>(source_.size() * seconds / total_seconds));
    const int pieces = static_cast<int>(seconds * 4);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pieces; ++i) {
      std::size_t from = end * i / pieces, to = end * (i + 1) / pieces;
      auto w = live_write_raw(*state_, std::to_string(session),
                              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source_.data()) + from, to - from));
      ASSERT_TRUE(w) << w.message();
      // Sleeping until t0 + 250 ms × (i+1) keeps the pace even when a write is slow, so the feed
      // lasts about `seconds` in all.
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(250 * (i + 1)));
    }
  }

  // Asks for the container duration and each stream's codec. Parsing without exceptions turns
  // empty or broken output into a discarded value, which the callers' is_object() checks reject.
  static json probe(const std::filesystem::path& file) {
    auto out = run_capture("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration:stream=codec_name", "-of", "json",
                                        file.string()});
    return json::parse(out, nullptr, false);
  }

  static inline TempDir* source_dir_ = nullptr;
  TempDir dir_;
  std::string source_;
  std::unique_ptr<RtmpServer> server_;
  RecordedEvents events_;
  LiveEnvironment env_;
  std::shared_ptr<LiveState> state_ = std::make_shared<LiveState>();
};

}  // namespace

TEST_F(LiveE2E, TwoDestinationsGoLiveAndStopDrainsToTheEnd) {
  LivePlan plan;
  plan.encoder_args = encoder_args();
  plan.from_stdin = true;
  plan.destinations = {{"one", sender_args(server_->url("key-one")), {}}, {"two", sender_args(server_->url("key-two")), {}}};
  auto n = live_start(state_, plan, env_);
  ASSERT_TRUE(n) << n.message();

  feed(*n, 8.0);
  auto live = events_.wait_status(*n, [](const json& s) { return s["state"] == "live"; }, 30s);
  ASSERT_TRUE(live);
  // Stopping right after the last write leaves data queued in the encoder and the senders. The
  // recording checks below require that data to reach nginx.
  live_stop(*state_, *n);
  auto final = events_.wait_final(*n, 90s);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended") << final->dump();
  for (const auto& d : (*final)["destinations"]) EXPECT_EQ(d["state"], "ended") << final->dump();

  // starting -> live -> stopping -> ended, never backwards.
  const std::vector<std::string> order{"starting", "live", "stopping", "ended"};
  // at is the position in order of the latest state seen. A state may repeat, but a lower position
  // fails the test.
  std::size_t at = 0;
  bool seen_speed = false;
  for (const auto& s : events_.statuses(*n)) {
    auto pos = std::find(order.begin(), order.end(), s["state"].get<std::string>()) - order.begin();
    ASSERT_GE(static_cast<std::size_t>(pos), at) << s.dump();
    at = static_cast<std::size_t>(pos);
    seen_speed = seen_speed || s["speed"].is_number();
  }
  EXPECT_EQ(events_.statuses(*n).front()["state"], "starting");
  EXPECT_TRUE(seen_speed);
  EXPECT_GT((*final)["seconds"].get<double>(), 5.0);

  // The server has the whole stream on both keys: the stop drained what was queued.
  for (const char* key : {"key-one", "key-two"}) {
    auto info = probe(server_->recording(key));
    ASSERT_TRUE(info.is_object()) << key;
    std::vector<std::string> codecs;
    for (const auto& s : info["streams"]) codecs.push_back(s["codec_name"]);
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264"), codecs.end()) << key;
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac"), codecs.end()) << key;
    EXPECT_GT(std::stod(info["format"]["duration"].get<std::string>()), 6.5) << key;
  }
  EXPECT_TRUE(state_->wait_idle(30s));
}

TEST_F(LiveE2E, AClosedPortFailsAfterItsRetriesWhileTheOtherStaysLive) {
  // The refused destination fails when it connects, while the other one publishes to nginx.
  test_support::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  const int closed = refusing.port();
  LivePlan plan;
  plan.encoder_args = encoder_args();
  plan.from_stdin = true;
  plan.destinations = {{"server", sender_args(server_->url("good-key"), true), {}},
                       {"closed", sender_args("rtmp://127.0.0.1:" + std::to_string(closed) + "/live/TOPSECRETKEY", true), {}}};
  auto n = live_start(state_, plan, env_);
  ASSERT_TRUE(n) << n.message();

  // The feed runs on its own thread so that waiting for the failure overlaps all 12 s of writing.
  // The join comes before any ASSERT, so the thread never outlives the locals it captures.
  std::thread feeder([&] { feed(*n, 12.0); });
  auto failed = events_.wait_status(*n, [](const json& s) { return (*destination(s, "closed"))["state"] == "failed"; }, 60s);
  feeder.join();
  ASSERT_TRUE(failed);
  const json& bad = *destination(*failed, "closed");
  EXPECT_EQ(bad["retries"], 3);
  const std::string error = bad["error"];
  EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
  // The stream key in the refused URL must not leak into the reported error.
  EXPECT_EQ(error.find("TOPSECRETKEY"), std::string::npos) << error;
  EXPECT_EQ((*failed)["state"], "live");
  EXPECT_EQ((*destination(*failed, "server"))["state"], "live");
  // No status, not even a brief one, may show the refused destination as live.
  for (const auto& s : events_.statuses(*n)) EXPECT_NE((*destination(s, "closed"))["state"], "live");

  live_stop(*state_, *n);
  auto final = events_.wait_final(*n, 90s);
  ASSERT_TRUE(final);
  EXPECT_EQ((*final)["state"], "ended");
  EXPECT_EQ((*destination(*final, "server"))["state"], "ended");
  EXPECT_EQ((*destination(*final, "closed"))["state"], "failed");
  EXPECT_TRUE(state_->wait_idle(30s));
}

TEST_F(LiveE2E, AnEncoderThatIgnoresTheEndOfItsInputIsKilledByTheWatchdog) {
  LivePlan plan;
  // Makes its own picture and never reads its input: closing it changes nothing.
  plan.encoder_args = progress_args();
  // -re holds output to real time, so the encoder keeps sending to nginx until it is killed.
  for (const char* s : {"-nostdin", "-re", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15", "-c:v", "libx264",
                        "-preset", "ultrafast", "-g", "30", "-f", "mpegts", "pipe:1"})
    plan.encoder_args.push_back(s);
  plan.from_stdin = true;
  plan.destinations = {{"server", sender_args(server_->url("hung"), true), {}}};
  auto n = live_start(state_, plan, env_);
  ASSERT_TRUE(n) << n.message();
  ASSERT_TRUE(events_.wait_status(*n, [](const json& s) { return s["state"] == "live"; }, 30s));

  // The clock starts just before live_stop, so the measured wait covers the whole stop.
  auto stopped_at = std::chrono::steady_clock::now();
  live_stop(*state_, *n);
  auto final = events_.wait_final(*n, 60s);
  ASSERT_TRUE(final);
  auto waited = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_GE(waited, 9500ms) << "ended before the watchdog's time";
  EXPECT_EQ((*final)["state"], "ended");  // killed after a stop: not a failure
  EXPECT_EQ((*destination(*final, "server"))["state"], "ended");
  EXPECT_TRUE(state_->wait_idle(30s));
}
