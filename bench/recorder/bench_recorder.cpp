// Recording figures from the real app: a minute of the 1080p mock screen beside the 720p mock
// camera and microphone, through the app's recorder into library files.
//  - frames in each file against 30 frames a second over what was recorded (target >= 0.99);
//  - web-process CPU per recorded second against FFmpeg (libx264 veryfast, AAC) encoding the
//    same sizes of generated frames in this run (target <= 1.5x);
//  - peak memory growth of the app's processes over the minute (target <= 50 MiB);
//  - p95 time to write a piece to its file (target <= 100 ms).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "folder.h"
#include "host_driver.h"
#include "media_check.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 60;

struct ProcStat {
  int ppid = 0;
  std::string comm;
  double cpu = 0;     // seconds of user + system time
  double rss_mib = 0;
};

std::optional<ProcStat> proc_stat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto open = line.find('('), close = line.rfind(')');
  ProcStat s;
  s.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  // Fields from the state on: state(0) ppid(1) … utime(11) stime(12) … rss(21).
  s.ppid = std::stoi(f[1]);
  double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  s.cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
  s.rss_mib = std::stod(f[21]) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
  return s;
}

// The host and every process it started (web, network processes, FFmpeg).
std::vector<std::pair<int, ProcStat>> family(int root) {
  std::vector<std::pair<int, ProcStat>> all, out;
  for (auto& e : fs::directory_iterator("/proc")) {
    int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    if (auto s = proc_stat(pid)) all.emplace_back(pid, *s);
  }
  std::vector<int> keep{root};
  for (size_t i = 0; i < keep.size(); ++i)
    for (auto& [pid, s] : all)
      if (s.ppid == keep[i]) keep.push_back(pid);
  for (auto& [pid, s] : all)
    if (std::find(keep.begin(), keep.end(), pid) != keep.end()) out.emplace_back(pid, s);
  return out;
}

double web_cpu(int root) {
  double cpu = 0;
  for (auto& [pid, s] : family(root))
    if (s.comm.starts_with("WebKitWebProces")) cpu += s.cpu;
  return cpu;
}

double family_rss(int root) {
  double rss = 0;
  for (auto& [pid, s] : family(root)) rss += s.rss_mib;
  return rss;
}

// CPU seconds FFmpeg spends per second of video encoding generated 1080p and 720p frames
// with libx264 veryfast and a tone with AAC, as the recorder's two files hold.
double ffmpeg_cpu_per_second(const fs::path& dir) {
  const int seconds = 10;
  auto encode = [&](const std::string& size, bool audio, const std::string& out) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=" + size + ":rate=30:duration=" + std::to_string(seconds)};
    if (audio) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-c:a", "aac"});
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", (dir / out).string()});
    run_program(argv);
  };
  struct rusage before {}, after {};
  getrusage(RUSAGE_CHILDREN, &before);
  encode("1920x1080", false, "screen.mp4");
  encode("1280x720", true, "camera.mp4");
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
  return cpu / seconds;
}

// Records through the app's own recorder, as the Record button does: the engines start early,
// the recording counts from a mark taken when they have warmed up, and Stop trims the files to
// what was recorded between the two.
constexpr const char* kStart = R"JS(
  const asked = navigator.mediaDevices.getDisplayMedia({ video: { frameRate: 30 } });
  const s = await window.quorvelServices();
  await s.libraryStore.ready();
  const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720, frameRate: 30 }, audio: true });
  const screen = await asked;
  const writes = [];
  const problems = [];
  const deps = {
    openWriter: async (folder, name) => {
      const opened = await s.libraryStore.openWriter(folder, name);
      const write = opened.writer.write.bind(opened.writer);
      opened.writer.write = async (bytes) => {
        const began = performance.now();
        await write(bytes);
        writes.push(performance.now() - began);
      };
      return opened;
    },
  };
  const make = (stream, baseName) =>
    new s.VideoRecorder({ stream, libraryDir: '', baseName, bitsPerSecond: 8000000, deps,
                          filter: s.repairFilter, onProblem: (m) => problems.push(m) });
  const recorders = [make(screen, 'bench screen'), make(camera, 'bench camera')];
  await Promise.all(recorders.map((r) => r.start()));
  await new Promise((r) => setTimeout(r, s.EARLY_START_MS));
  const from = performance.now();
  recorders.forEach((r) => r.markFrom(from));
  window.__benchStop = async () => {
    const results = await Promise.all(recorders.map((r) => r.stop()));
    [screen, camera].forEach((m) => m.getTracks().forEach((t) => t.stop()));
    const files = await Promise.all(results.map(async (r) => ({ path: await s.diskPath(r.filePath), seconds: r.durationMs / 1000 })));
    return { files, writes, problems };
  };
  return true;
)JS";

double p95(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))];
}

}  // namespace

int main() {
  Folder work("bench-recorder-");
  double baseline = ffmpeg_cpu_per_second(work.path);

  HostProcess::Options options;
  options.executable = QUORVEL_EXE;
  HostProcess host(options);
  if (!host.start() ||
      !host.wait_until("main", "return !!document.querySelector('nav[aria-label=\"Library\"]')", std::chrono::seconds(60))) {
    std::cerr << "bench: the app did not start\n" << host.output();
    return 1;
  }
  auto started = host.eval("main", kStart, std::chrono::seconds(60));
  if (!started.ok) {
    std::cerr << "bench: recording did not start: " << started.error << "\n";
    return 1;
  }
  double cpu0 = web_cpu(host.pid()), rss0 = family_rss(host.pid()), peak = rss0, rss5 = 0;
  std::map<int, ProcStat> at5;
  auto begin = std::chrono::steady_clock::now(), until = begin + std::chrono::seconds(kSeconds);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double rss = family_rss(host.pid());
    peak = std::max(peak, rss);
    if (rss5 == 0 && std::chrono::steady_clock::now() - begin >= std::chrono::seconds(5)) {
      rss5 = rss;
      for (auto& [pid, s] : family(host.pid())) at5[pid] = s;
    }
  }
  std::map<int, ProcStat> at_end;
  for (auto& [pid, s] : family(host.pid())) at_end[pid] = s;
  double cpu = web_cpu(host.pid()) - cpu0;
  auto stopped = host.eval("main", "return await window.__benchStop();", std::chrono::seconds(60));
  if (!stopped.ok) {
    std::cerr << "bench: recording did not stop: " << stopped.error << "\n";
    return 1;
  }
  std::vector<double> writes = stopped.value["writes"].get<std::vector<double>>();
  const char* names[] = {"screen 1080p", "camera 720p"};
  for (int i = 0; i < 2; ++i) {
    Json file = stopped.value["files"][i];
    MediaFacts f = probe_media(file["path"].get<std::string>());
    // Expected: 30 a second over what the user recorded, from the mark to Stop.
    double ran = file["seconds"].get<double>(), expected = ran * 30;
    std::printf("%s: %lld frames in the file of %.0f expected over the %.2f s recorded; ratio %.4f (target >= 0.99); "
                "file %.2f s, %.4f of 30 a second over it; decode errors: %s\n",
                names[i], static_cast<long long>(f.video_frames), expected, ran, f.video_frames / expected,
                f.duration, f.video_frames / (f.duration * 30), f.decode_errors.empty() ? "none" : f.decode_errors.c_str());
  }
  for (auto& problem : stopped.value["problems"]) std::printf("problem: %s\n", problem.get<std::string>().c_str());
  double per_second = cpu / kSeconds;
  std::printf("web-process CPU per recorded second: %.3f s; FFmpeg libx264 veryfast on the same sizes: %.3f s; ratio %.2fx (target <= 1.5x)\n",
              per_second, baseline, per_second / baseline);
  // Flat means no growth once the encoders have their buffers: the first seconds are set-up.
  std::printf("peak memory growth over the minute: %.1f MiB after the first 5 s (target <= 50 MiB); %.1f MiB from the start (from %.0f MiB)\n",
              peak - rss5, peak - rss0, rss0);
  for (auto& [pid, s] : at_end) {
    double before = at5.contains(pid) ? at5[pid].rss_mib : 0;
    std::printf("  %s (%d): %.1f MiB at 5 s, %.1f MiB at the end\n", s.comm.c_str(), pid, before, s.rss_mib);
  }
  std::printf("piece write: p95 %.1f ms over %zu pieces (target <= 100 ms)\n", p95(writes), writes.size());
  host.terminate();
  return 0;
}
