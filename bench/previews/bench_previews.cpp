// Desktop preview figures through the real application, each a ratio to a baseline measured in
// the same run:
//  - peaks of an hour of sound made by the page's maker (FFmpeg started through the host into
//    the cache folder, the raw sound read back through the host in 4 MiB blocks and collected),
//    against the same FFmpeg command run straight from this process (target <= 1.2x, < 10 s);
//  - reading preview data through the host (the maker's read path: open, 4 MiB reads into one
//    buffer, close),
//    in MB/s and as a ratio to a native read of the same file (targets >= 100 MB/s, >= 0.3x).
// Usage: bench_previews [seconds of sound, default 3600] [runs, default 3]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program to its end with its output thrown away; the wall time, or -1 when it failed.
double run_ms(const std::vector<std::string>& argv) {
  std::fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = ms_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double native_read_ms(const std::string& path, std::size_t block) {
  std::vector<unsigned char> buf(block);
  auto t0 = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (::read(fd, buf.data(), block) > 0) {
  }
  ::close(fd);
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  HostProcess host(HostProcess::Options{QUORVEL_EXE});
  if (!host.start() ||
      !host.wait_until("main", "return document.readyState === 'complete' && typeof window.quorvelServices === 'function'", 90s)) {
    std::cerr << "the host didn't start\n" << host.output();
    return 1;
  }
  fs::path library = fs::canonical(host.home() / "data/com.quorvelworks.quorvel") / "library";
  fs::create_directories(library / "Recordings/Audio");
  fs::path source = library / "Recordings/Audio/talk.m4a";
  if (run_ms({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i",
              "sine=frequency=220:sample_rate=48000:duration=" + std::to_string(seconds), "-af", "volume=0.3", "-c:a", "aac",
              "-b:a", "64k", source.string()}) < 0) {
    std::cerr << "couldn't make the sound\n";
    return 1;
  }
  auto size = fs::file_size(source);

  // What the maker would run, from the page itself, so the baseline is the same command.
  auto plan = host.eval("main", R"JS(
const s = await window.quorvelServices();
const threads = s.previews.desktopPreviewHooks.threads();
return { threads, cache: await s.previews.desktopPreviewHooks.cacheFolder(), block: s.previews.PCM_BLOCK,
         disk: await s.diskPath('Recordings/Audio/talk.m4a') };
)JS", 60s);
  if (!plan.ok) {
    std::cerr << "the page failed: " << plan.error << "\n";
    return 1;
  }
  int threads = plan.value["threads"];
  std::size_t block = plan.value["block"];
  fs::path cache = plan.value["cache"].get<std::string>();
  fs::create_directories(cache);
  fs::path direct_pcm = cache / "direct.pcm";

  std::vector<double> app, base;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin"};
    auto eval = host.eval("main", "const s = await window.quorvelServices(); return s.previews.peaksArgs(" +
                                      Json(plan.value["disk"]).dump() + ", " + Json(direct_pcm.string()).dump() + ", " +
                                      std::to_string(threads) + ");", 20s);
    for (auto& a : eval.value) args.push_back(a.get<std::string>());
    double b = run_ms(args);
    if (b < 0) {
      std::cerr << "FFmpeg failed straight\n";
      return 1;
    }
    base.push_back(b);
    // A new modification time each run, so the cache never answers.
    auto r = host.eval("main", R"JS(
const s = await window.quorvelServices();
const t0 = performance.now();
const peaks = await s.previews.desktopPeaks({ path: 'Recordings/Audio/talk.m4a', name: 'talk.m4a', kind: 'audio', sizeBytes: )JS" +
                                   std::to_string(size) + ", modifiedMs: " + std::to_string(i + 1) + R"JS( });
return { ms: performance.now() - t0, length: peaks ? peaks.length : -1 };
)JS", std::chrono::minutes(10));
    if (!r.ok || std::abs(r.value["length"].get<long>() - seconds * 100L) > 10) {
      std::cerr << "the maker failed: " << (r.ok ? r.value.dump() : r.error) << "\n";
      return 1;
    }
    app.push_back(r.value["ms"]);
  }
  double peaks_ratio = median(app) / median(base);
  std::printf("peaks of %d min (%d FFmpeg threads): %.2f s in the app; FFmpeg straight to PCM %.2f s; ratio %.2fx (target <= 1.2x, < 10 s)\n",
              seconds / 60, threads, median(app) / 1000, median(base) / 1000, peaks_ratio);

  // Host reads of the raw sound the maker reads (8 kHz 16-bit), both sides from a warm cache.
  auto raw_bytes = fs::file_size(direct_pcm);
  native_read_ms(direct_pcm.string(), block);
  std::vector<double> page_read, native;
  for (int i = 0; i < runs; ++i) {
    auto r = host.eval("main", R"JS(
const s = await window.quorvelServices();
const fsx = s.previews.hostFs();
const t0 = performance.now();
const rid = await fsx.open()JS" + Json(direct_pcm.string()).dump() + R"JS(, { read: true });
const into = new Uint8Array(s.previews.PCM_BLOCK);
let total = 0;
for (;;) {
  const b = await fsx.read(rid, s.previews.PCM_BLOCK, into);
  total += b.byteLength;
  if (b.byteLength < s.previews.PCM_BLOCK) break;
}
await fsx.close(rid);
return { ms: performance.now() - t0, total };
)JS", std::chrono::minutes(5));
    if (!r.ok || r.value["total"].get<std::size_t>() != raw_bytes) {
      std::cerr << "the host read failed: " << (r.ok ? r.value.dump() : r.error) << "\n";
      return 1;
    }
    page_read.push_back(r.value["ms"]);
    native.push_back(native_read_ms(direct_pcm.string(), block));
  }
  // The same calls asking for one byte each: what a call costs apart from its bytes.
  auto small = host.eval("main", R"JS(
const s = await window.quorvelServices();
const fsx = s.previews.hostFs();
const rid = await fsx.open()JS" + Json(direct_pcm.string()).dump() + R"JS(, { read: true });
const t0 = performance.now();
for (let i = 0; i < 50; ++i) await fsx.read(rid, 1);
const ms = (performance.now() - t0) / 50;
await fsx.close(rid);
return { ms };
)JS", std::chrono::minutes(5));
  double mb = double(raw_bytes) / 1e6;
  if (small.ok)
    std::printf("a 1-byte host read: %.2f ms; a 4 MiB one: %.2f ms\n", small.value["ms"].get<double>(),
                median(page_read) / double((raw_bytes + block - 1) / block));
  double host_mbs = mb / (median(page_read) / 1000), native_mbs = mb / (median(native) / 1000);
  std::printf("host reads of %.1f MB in 4 MiB blocks: %.0f MB/s; native %.0f MB/s; ratio %.2f (targets >= 100 MB/s, >= 0.3)\n", mb,
              host_mbs, native_mbs, host_mbs / native_mbs);
  fs::remove(direct_pcm);
  return 0;
}
