// Live engine figures, each as a ratio to a baseline measured in the same run:
//  1. write throughput: chunks of 64-256 KiB through the engine's write path (queue, stdin
//     writer, encoder, stream reader, fan-out, one destination) against writing the same
//     bytes straight into the encoder's stdin; with `cat` as the encoder (the engine's own
//     cost) and with FFmpeg remuxing MPEG-TS (what a session does with stream copy);
//  2. CPU of this process per GiB as the destinations go from 1 to 4.
// Usage: bench_live [--quick]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "live/session.h"

using namespace quorvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The same binary makes the test stream and serves as the remuxing encoder.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// Uses the realtime clock because the destinations record their finish times with `date +%s.%N`,
// which reads that same clock; steady_clock values could not be compared with them.
double now_realtime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User and system CPU seconds; subtracting one sample from another gives the use between the two
// samples.
struct Cpu {
  double user = 0, sys = 0;
  double total() const { return user + sys; }
  Cpu operator-(const Cpu& o) const { return {user - o.user, sys - o.sys}; }
};

// RUSAGE_SELF counts only this process, so encoders and destinations are left out of the fan-out
// CPU figures.
Cpu cpu_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6};
}

// Runs args[0] with the rest: benchmarks name their programs directly.
ffmpeg::Spawner direct_spawner() {
  // Treats args[0] as the program path and the rest as its arguments; at() throws on an empty
  // list.
  return [](const std::vector<std::string>& args, bool feed, bool read) {
    return ffmpeg::spawn_ffmpeg(args.at(0), std::vector<std::string>(args.begin() + 1, args.end()), feed, read);
  };
}

// Writes the data straight into the encoder's stdin and reads its output to the end.
double baseline_seconds(const std::vector<std::string>& encoder, const std::vector<std::uint8_t>& data, std::size_t chunk) {
  auto p = direct_spawner()(encoder, true, true);
  if (!p) {
    std::fprintf(stderr, "%s\n", p.message().c_str());
    std::exit(1);
  }
  // Stderr is drained on its own thread so the encoder never blocks on a full stderr pipe.
  std::thread drain_err([&] {
    std::uint8_t buf[8192];
    while (true) {
      auto n = p->stderr_reader.read(buf);
      if (!n || *n == 0) break;
    }
  });
  // Timing runs until stdout reaches end of file, which comes only after the encoder has flushed
  // all its output once stdin is closed.
  auto t0 = std::chrono::steady_clock::now();
  std::thread drain_out([&] {
    std::vector<std::uint8_t> buf(64 * 1024);
    while (true) {
      auto n = p->stdout_reader->read(buf);
      if (!n || *n == 0) break;
    }
  });
  // Chunks of `chunk` bytes with a shorter last one: 1000 bytes in 256-byte chunks go as 256, 256,
  // 256 and 232.
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    std::size_t n = std::min(chunk, data.size() - at);
    (void)p->stdin_writer->write_all(std::span<const std::uint8_t>(data.data() + at, n));
  }
  // Closing stdin tells the encoder that input is over; without it stdout never ends and
  // drain_out.join would wait forever.
  p->stdin_writer->close();
  drain_out.join();
  // The child is reaped after t1, so the wait stays outside the measured time.
  auto t1 = std::chrono::steady_clock::now();
  (void)p->child->wait();
  drain_err.join();
  return std::chrono::duration<double>(t1 - t0).count();
}

struct EngineRun {
  double seconds = 0;     // first write until the last destination has all of its input
  Cpu cpu;               // this process, whole session
};

// Runs one session whose `destinations` shell commands discard their input and then write the time
// they saw its end into a marker file. It returns the time from the first write to the latest
// marker, plus this process's CPU.
EngineRun engine_run(const std::vector<std::string>& encoder, const std::vector<std::uint8_t>& data, std::size_t chunk,
                     int destinations, const fs::path& work) {
  auto state = std::make_shared<live::LiveState>();
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  live::LiveEnvironment env;
  env.spawn = direct_spawner();
  // Only the "ended" and "failed" states wake the waiter below; every event payload is expected to
  // carry a string "state".
  env.events = [&](const std::string&, const live::OrderedJson& p) {
    auto s = p["state"].get<std::string>();
    if (s == "ended" || s == "failed") {
      std::lock_guard lock(m);
      ended = true;
      cv.notify_all();
    }
  };
  live::LivePlan plan;
  plan.encoder_args = encoder;
  plan.from_stdin = true;
  std::vector<fs::path> markers;
  for (int i = 0; i < destinations; ++i) {
    markers.push_back(work / ("done-" + std::to_string(i)));
    // The old marker is removed so a stale time from an earlier run cannot be read back.
    fs::remove(markers.back());
    plan.destinations.push_back(
        {"d" + std::to_string(i), {"/bin/sh", "-c", "cat >/dev/null; date +%s.%N > '" + markers.back().string() + "'"}, {}});
  }
  Cpu cpu0 = cpu_now();
  auto n = live::live_start(state, plan, env);
  if (!n) {
    std::fprintf(stderr, "%s\n", n.message().c_str());
    std::exit(1);
  }
  // The number from live_start is passed as a string to every write and to live_stop, and
  // live_stop takes it as well.
  const std::string header = std::to_string(*n);
  // t0 is taken after live_start returns, so process start-up is outside the measured span.
  double t0 = now_realtime();
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    std::size_t len = std::min(chunk, data.size() - at);
    auto w = live::live_write_raw(*state, header, std::span<const std::uint8_t>(data.data() + at, len));
    if (!w) {
      std::fprintf(stderr, "%s\n", w.message().c_str());
      std::exit(1);
    }
  }
  // Stop follows the last write; the wait then allows up to 600 s for ended or failed and goes on
  // even if neither came.
  live::live_stop(*state, *n);
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, 600s, [&] { return ended; });
  }
  // CPU is sampled after wait_idle so that work finishing after the end event still counts.
  state->wait_idle(60s);
  EngineRun r;
  r.cpu = cpu_now() - cpu0;
  double last = t0;
  // A marker that is missing or unreadable leaves t at 0, and taking the max with t0 keeps it from
  // lowering the result; if none is readable, seconds is 0.
  for (const auto& mk : markers) {
    std::ifstream in(mk);
    double t = 0;
    in >> t;
    last = std::max(last, t);
  }
  r.seconds = last - t0;
  return r;
}

// Builds a `seconds`-long 720p H.264/AAC MPEG-TS through the shell, then reads the whole file into
// memory.
std::vector<std::uint8_t> make_ts(const fs::path& work, int seconds) {
  auto path = work / "source.ts";
  std::string cmd = std::string(kFfmpeg) +
                    " -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -t " +
                    std::to_string(seconds) +
                    " -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 40M -c:a aac -f mpegts '" +
                    path.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "couldn't make the test stream\n");
    std::exit(1);
  }
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double mb_per_s(std::size_t bytes, double s) { return static_cast<double>(bytes) / 1e6 / s; }

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int reps = quick ? 1 : 3;
  // With SIGPIPE ignored, writing into a pipe whose reader has exited returns an error instead of
  // killing the benchmark.
  ffmpeg::ignore_sigpipe();
  // The pid in the folder name keeps concurrent runs from sharing markers.
  fs::path work = fs::temp_directory_path() / ("bench-live-" + std::to_string(::getpid()));
  fs::create_directories(work);

  std::vector<std::uint8_t> raw(quick ? 64u << 20 : 256u << 20);
  // A fixed seed gives the same random bytes on every run, so runs can be compared.
  std::mt19937 rng(7);
  for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
  auto ts = make_ts(work, quick ? 10 : 25);

  const std::vector<std::string> cat{"/bin/cat"};
  const std::vector<std::string> remux{kFfmpeg, "-hide_banner", "-loglevel", "error", "-nostats", "-f", "mpegts", "-i",
                                       "pipe:0", "-map", "0", "-c", "copy", "-f", "mpegts", "pipe:1"};

  std::printf("Write throughput: engine write path vs straight into the encoder's stdin (one destination)\n");
  std::printf("%-8s %-8s %10s %12s %12s %8s\n", "encoder", "chunk", "MB", "direct MB/s", "engine MB/s", "ratio");
  // Each encoder gets its own input: cat takes the random bytes, and the remux takes the MPEG-TS,
  // since ffmpeg needs a valid stream.
  for (auto [name, encoder, data] : {std::tuple{"cat", &cat, &raw}, std::tuple{"ffmpeg", &remux, &ts}}) {
    for (std::size_t kib : {64u, 128u, 256u}) {
      std::size_t chunk = kib * 1024;
      // Best of a few runs each, interleaved, so a busy machine skews both alike.
      double base = 1e9;
      EngineRun run{1e9, {}};
      for (int rep = 0; rep < reps; ++rep) {
        base = std::min(base, baseline_seconds(*encoder, *data, chunk));
        auto r = engine_run(*encoder, *data, chunk, 1, work);
        if (r.seconds < run.seconds) run = r;
      }
      // base / run.seconds: direct 1.0 s against engine 1.25 s prints 0.80.
      std::printf("%-8s %3zu KiB %10.1f %12.1f %12.1f %8.2f\n", name, kib, static_cast<double>(data->size()) / 1e6,
                  mb_per_s(data->size(), base), mb_per_s(data->size(), run.seconds), base / run.seconds);
    }
  }

  std::printf("\nFan-out CPU (this process, 256 KiB chunks, cat encoder): per GiB, ratio to one destination\n");
  std::printf("%-6s %12s %12s %10s %10s %10s %8s\n", "dests", "MB/s", "CPU s/GiB", "user", "sys", "ratio", "linear");
  double one = 0;
  for (int d = 1; d <= 4; ++d) {
    // The best run here is chosen by total CPU, not time, and the 1e9 start makes the first
    // repetition replace it.
    EngineRun run{0, {1e9, 1e9}};
    for (int rep = 0; rep < reps; ++rep) {
      auto r = engine_run(cat, raw, 256 * 1024, d, work);
      if (r.cpu.total() < run.cpu.total()) run = r;
    }
    // 256 MiB of raw data is 0.25 GiB, so 2 CPU seconds prints 8 s/GiB.
    double gib = static_cast<double>(raw.size()) / (1u << 30);
    double per_gib = run.cpu.total() / gib;
    // Ratios are taken against one destination; the "linear" column prints d, which is what purely
    // proportional growth would show.
    if (d == 1) one = per_gib;
    std::printf("%-6d %12.1f %12.3f %10.3f %10.3f %10.2f %8d\n", d, mb_per_s(raw.size(), run.seconds), per_gib,
                run.cpu.user / gib, run.cpu.sys / gib, per_gib / one, d);
  }
  // Removes the work folder with source.ts and every marker.
  fs::remove_all(work);
  return 0;
}
