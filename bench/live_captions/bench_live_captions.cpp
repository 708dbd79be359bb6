// Throughput of the live caption path on a 1080p stream made by FFmpeg at start:
// reading the transport stream and injecting captions, compared with a plain memcpy of
// the same bytes (the floor) and with FFmpeg remuxing the same file (-c copy -f mpegts).
// Also the share of a live session's CPU that injection adds: its CPU time per second of
// stream, against one core and against the encoder's own CPU time for that stream.
//
//   bench_live_captions [seconds of stream, default 20]
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "live_captions/cea608.h"
#include "live_captions/injector.h"
#include "live_pieces/splitter.h"

// Declared here because posix_spawnp takes the environment explicitly, and each spawned ffmpeg
// gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvel::live_captions;
using Clock = std::chrono::steady_clock;

// Every pass over the stream (memcpy, injector, splitter) takes it in slices of this size, and the
// last slice holds whatever is left.
constexpr std::size_t kRead = 65536;

// Sums user and system time for RUSAGE_SELF or RUSAGE_CHILDREN; the children's figure only grows
// once a child has been reaped by waitpid.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  // The two microsecond fields are added before dividing, so 1 s + 600000 us and 0 s + 500000 us
  // give 1 + 1.1 = 2.1 s.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program; returns its wall and CPU seconds.
struct Run {
  bool ok = false;
  double wall = 0, cpu = 0;
};
// Builds a null-terminated argv of pointers into the caller's strings. Child CPU is the
// RUSAGE_CHILDREN difference across waitpid, so it covers just this child when nothing else is
// reaped meanwhile. If the spawn fails, a default Run comes back with ok false and zero times.
Run run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  pid_t pid = 0;
  // The p variant searches PATH, so "ffmpeg" needs no full path.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  Run r;
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
  // A child killed by a signal, or exiting nonzero, counts as a failure.
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Best of `rounds` runs of `work`, in seconds of this process's CPU and of wall time.
struct Timing {
  // Starts huge so the first round's figures replace it; with zero rounds it stays 1e30.
  double wall = 1e30, cpu = 1e30;
};
// Wall and CPU minima are kept separately, so the two best figures may come from different rounds.
Timing measure(int rounds, const std::function<void()>& work) {
  Timing best;
  for (int i = 0; i < rounds; ++i) {
    double cpu = cpu_seconds(RUSAGE_SELF);
    auto start = Clock::now();
    work();
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
    best.cpu = std::min(best.cpu, cpu_seconds(RUSAGE_SELF) - cpu);
  }
  return best;
}

// One cue every 2 s lasting 1.9 s, only while it fits: 20 s gives 10 cues (0 to 18), 5 s gives 2
// cues (0 and 2).
std::vector<CaptionCue> cues_for(int seconds) {
  std::vector<CaptionCue> cues;
  for (int s = 0; s + 2 <= seconds; s += 2)
    cues.push_back({double(s), s + 1.9, "Captions for the live stream, two lines of text ♪ café " + std::to_string(s)});
  return cues;
}

}  // namespace

int main(int argc, char** argv) {
  // Clamped to at least 2 so cues_for yields at least one cue; a non-numeric argument reads as 0
  // and becomes 2.
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  // The process id keeps concurrent runs in separate folders.
  const fs::path dir = fs::temp_directory_path() / ("quorvel-bench-captions-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "1080p.ts";

  std::printf("Making %d s of 1080p30 H.264 + AAC with FFmpeg (libx264 veryfast, zerolatency, 6 Mb/s)...\n", seconds);
  Run encode = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                    "-f", "lavfi", "-i", "sine=frequency=440", "-t", std::to_string(seconds), "-c:v", "libx264",
                    "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "12M",
                    "-g", "60", "-c:a", "aac", "-f", "mpegts", source.string()});
  if (!encode.ok) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  std::ifstream in(source, std::ios::binary);
  // The whole file is held in memory, so no timed pass below touches the disk for its input.
  std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const double mb = stream.size() / 1e6;
  std::printf("Stream: %.1f MB; encoding it took %.2f s of CPU (%.2f s wall)\n\n", mb, encode.cpu, encode.wall);

  const int rounds = 15;
  std::vector<std::uint8_t> sink(kRead);
  // Each pass adds a copied byte into this volatile, so the copies have an observable effect and
  // can't be dropped.
  volatile std::uint8_t guard = 0;
  Timing copy = measure(rounds, [&] {
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
      std::size_t n = std::min(kRead, stream.size() - at);
      std::memcpy(sink.data(), stream.data() + at, n);
      // n is at least 1 because at < stream.size(), so sink[n - 1] is the last byte copied.
      guard = guard + sink[n - 1];
    }
  });

  // out is cleared before each feed so its size counts that slice's output alone; finish flushes
  // what the injector still holds, and those bytes are added last.
  auto feed_all = [&](CaptionInjector& injector) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * kRead);
    std::size_t total = 0;
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
      out.clear();
      // A 150000-byte stream goes in as 65536, 65536 and 18928 bytes.
      injector.feed(std::span(stream).subspan(at, std::min(kRead, stream.size() - at)), out);
      total += out.size();
    }
    out.clear();
    injector.finish(out);
    return total + out.size();
  };
  std::size_t passed = 0;
  // An injector with no schedule; its output size becomes the byte count that captioned output is
  // compared with.
  Timing off = measure(rounds, [&] {
    CaptionInjector injector;
    passed = feed_all(injector);
  });
  const auto cues = cues_for(seconds);
  std::size_t captioned = 0, left = 0;
  Timing inject = measure(rounds, [&] {
    CaptionInjector injector(build_caption_schedule(30, cues));
    captioned = feed_all(injector);
    // Read after finish, so it counts pairs that never went out during the whole stream.
    left = injector.pairs_left();
  });
  Timing schedule = measure(rounds, [&] { guard = guard + build_caption_schedule(30, cues).schedule.size(); });

  std::size_t pieces = 0;
  // The counter is never reset, so it sums all three runs and is divided by 3 when printed; the
  // pieces folder is removed first so each run starts empty.
  Timing split = measure(3, [&] {
    fs::remove_all(dir / "pieces");
    quorvel::live_pieces::PieceSplitter splitter(dir / "pieces", [&](const auto&) { ++pieces; });
    (void)splitter.open();
    // One time point is passed to every append and cut.
    auto t = quorvel::live_pieces::PieceSplitter::Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
      splitter.append(std::span(stream).subspan(at, std::min(kRead, stream.size() - at)), t);
      (void)splitter.cut(t);
    }
    (void)splitter.finish();
  });

  Run remux{};
  remux.wall = remux.cpu = 1e30;
  // Best of three remux runs; any failed run ends the program with status 1.
  for (int i = 0; i < 3; ++i) {
    Run r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-map", "0", "-c", "copy", "-f",
                 "mpegts", (dir / "remux.ts").string()});
    if (!r.ok) return 1;
    remux.wall = std::min(remux.wall, r.wall);
    remux.cpu = std::min(remux.cpu, r.cpu);
  }

  auto rate = [&](double s) { return mb / s; };
  std::printf("%-44s %10s %10s %12s\n", "", "MB/s", "ms", "x memcpy");
  auto row = [&](const char* name, double s) {
    // The last column divides by the memcpy time: 12 ms against 3 ms prints 4.0.
    std::printf("%-44s %10.0f %10.2f %12.1f\n", name, rate(s), s * 1e3, s / copy.wall);
  };
  row("memcpy in 64 KiB reads (floor)", copy.wall);
  row("reader, captions off (copies through)", off.wall);
  row("reader + caption injection", inject.wall);
  row("piece splitter (files written, fsync)", split.wall);
  std::printf("%-44s %10.0f %10.2f %12.1f\n", "ffmpeg -c copy -f mpegts (process, wall)", rate(remux.wall),
              remux.wall * 1e3, remux.wall / copy.wall);
  // Ratios above 1 mean injection took less wall or CPU time than the remux.
  std::printf("\nInjection vs FFmpeg remux: %.1fx faster (wall), %.1fx less CPU\n", remux.wall / inject.wall,
              remux.cpu / inject.cpu);
  std::printf("Caption schedule for %zu cues: %.3f ms (once per session)\n", cues.size(), schedule.wall * 1e3);
  // Growth relative to the pass-through size: 7560000 from 7500000 bytes prints 0.80%.
  std::printf("Output %zu bytes from %zu (captions add %.2f%%), %zu pairs left unsent, %zu pieces per run\n",
              captioned, passed, 100.0 * (double(captioned) - double(passed)) / double(passed), left,
              pieces / 3);
  // Injection CPU per second of stream, as a fraction of one core: 0.02 s over 20 s is 0.001,
  // printed as 0.1000%.
  const double per_second = inject.cpu / seconds;
  std::printf("\nCPU added to a live session by injection: %.4f%% of one core (%.3f ms per second of stream),\n"
              "%.4f%% of the encoder's own CPU for the same stream.\n",
              100.0 * per_second, per_second * 1e3, 100.0 * inject.cpu / encode.cpu);
  std::printf("%s\n", 100.0 * per_second < 5.0 ? "Under the 5% budget." : "OVER the 5% budget.");
  fs::remove_all(dir);
  // Reading guard here keeps its accumulation live; the exit status is 2 only when it ends at 255.
  return guard == 255 ? 2 : 0;
}
