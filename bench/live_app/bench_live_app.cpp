// Going live in the real app (under Xvfb), every figure a ratio to a baseline from the same run:
//  1. CPU time of the app's processes (the host, its web processes and the FFmpegs it runs)
//     while it streams a 1080p file to a loopback nginx-rtmp, against the same encoder and
//     sender arguments (as the page builds them) piped directly: ffmpeg | ffmpeg (target ≤ 1.15);
//  2. the sustained rate of `DeviceLiveSession.write` with 250 ms chunks of a 6 Mb/s feed,
//     against the feed's own rate (target ≥ 10);
//  3. each chunk's round trip (median), against the 250 ms interval (target ≤ 0.04);
//  4. a "live-status" event until the status lines of the file's stream have changed (median),
//     against one frame at 60 Hz (target ≤ 0.1; the page's clock counts whole milliseconds).
// Usage: bench_live_app [--quick]   (--quick: a 20 s file instead of 60 s)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "folder.h"
#include "host_driver.h"
#include "media_check.h"
#include "rtmp_server.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a process group: each live member's own time, and what its reaped children used.
double group_cpu(pid_t group) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; rest >> x && f.size() < 16;) f.push_back(x);
    // After the name: state, ppid, pgrp, …; utime, stime, cutime, cstime are fields 14-17.
    if (f.size() < 16 || std::stol(f[2]) != group) continue;
    for (int i : {11, 12, 13, 14}) total += std::stod(f[i]) / tick;
  }
  return total;
}

pid_t spawn(const std::vector<std::string>& args, int in, int out) {
  pid_t pid = fork();
  if (pid == 0) {
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// ffmpeg <encoder args> | ffmpeg <sender args>: CPU seconds of both.
double piped_cpu(const Json& encoder, const Json& sender) {
  std::vector<std::string> enc{kFfmpeg}, send{kFfmpeg};
  for (const auto& a : encoder) enc.push_back(a.get<std::string>());
  for (const auto& a : sender) send.push_back(a.get<std::string>());
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const double before = children_cpu();
  pid_t a = spawn(enc, -1, fds[1]);
  pid_t b = spawn(send, fds[0], -1);
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  waitpid(a, &status, 0);
  waitpid(b, &status, 0);
  return children_cpu() - before;
}

bool make(const std::vector<std::string>& args) {
  Ran r = run_program(args);
  if (r.code != 0) std::fprintf(stderr, "%s\n", r.err.c_str());
  return r.code == 0;
}

Json eval(HostProcess& app, const std::string& script, std::chrono::milliseconds timeout) {
  auto r = app.eval("main", script, timeout);
  if (!r.ok) {
    std::fprintf(stderr, "page: %s\n%s\n", r.error.c_str(), app.output().c_str());
    std::exit(1);
  }
  return r.value;
}

std::string quoted(const std::string& s) { return Json(s).dump(); }

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int seconds = quick ? 20 : 60;
  Folder dir("bench-live-app-");
  const fs::path videos = dir.path / "home" / "data" / kIdentifier / "library" / "Recordings" / "Video";
  fs::create_directories(videos);
  const std::string d = std::to_string(seconds);
  // The file to stream, and a 6 Mb/s feed as a recorder would write it.
  if (!make({kFfmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + d, "-f", "lavfi", "-i",
             "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "6M", "-g", "60", "-pix_fmt", "yuv420p",
             "-c:a", "aac", "-shortest", (videos / "File.mp4").string()}) ||
      !make({kFfmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + d, "-f", "lavfi", "-i",
             "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "3M",
             "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mpegts", (videos / "Feed.ts").string()}))
    return 1;
  RtmpServer nginx(dir.path / "nginx");
  if (!nginx.ready()) {
    std::fprintf(stderr, "nginx didn't start\n");
    return 1;
  }
  HostProcess app(HostProcess::Options{QUORVEL_EXE, {}, {}, dir.path / "home", {}, true});
  if (!app.start() || !app.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s)) {
    std::fprintf(stderr, "the app didn't start\n%s\n", app.output().c_str());
    return 1;
  }
  const std::string server = nginx.server("live");
  const std::string dest = "(key) => ({ id: 'bench', preset: 'custom', name: 'Bench', server: " + quoted(server) + ", key, checked: [] })";

  // 1. The app's CPU streaming the file, against the same arguments piped directly.
  Json args = eval(app, "const s = await quorvelServices(); const path = await s.diskPath('Recordings/Video/File.mp4'); const dest = " + dest +
                            "; const row = await s.workingH264Encoder(); return { encoder: s.liveArgs.buildEncoderArgs({ kind: 'file', path }, '1080p', row), "
                            "sender: s.liveArgs.buildSenderArgs(dest('piped')) };",
                   60s);
  std::fprintf(stderr, "piping the same arguments…\n");
  const double piped = piped_cpu(args["encoder"], args["sender"]);
  std::fprintf(stderr, "streaming from the app…\n");
  const double before = group_cpu(app.pid());
  // The lines of that stream as its statuses arrive (each second), listened to before the session
  // is, so the event is seen before the lines change.
  Json streamed = eval(app, "const s = await quorvelServices(); const path = await s.diskPath('Recordings/Video/File.mp4'); const dest = " + dest + R"JS(;
    let eventAt = -1;
    const delays = [];
    const stopListening = await s.listenToHost('live-status', () => (eventAt = performance.now()));
    const session = await s.DeviceLiveSession.start({ kind: 'file', path }, [dest('app')], '1080p');
    const holder = document.createElement('div');
    document.body.append(holder);
    const unmount = s.mountLiveLines(holder, session);
    const seen = new MutationObserver(() => {
      if (eventAt >= 0) delays.push(performance.now() - eventAt);
      eventAt = -1;
    });
    seen.observe(holder, { subtree: true, childList: true, characterData: true });
    const last = await session.finished();
    seen.disconnect();
    unmount();
    holder.remove();
    stopListening();
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)] ?? -1;
    return { state: last.state, lines: median(delays), updates: delays.length };
  )JS",
                       std::chrono::seconds(seconds * 4 + 60));
  const double ours = group_cpu(app.pid()) - before;
  if (streamed["state"] != "ended") std::fprintf(stderr, "the app's stream ended as %s\n", streamed.dump().c_str());

  std::fprintf(stderr, "writing chunks…\n");
  // 2-3. Writes of 250 ms chunks of the feed into a session.
  Json w = eval(app, R"JS(
    const s = await quorvelServices();
    const feed = new Uint8Array(await (await s.library().readBlob('Recordings/Video/Feed.ts')).arrayBuffer());
    const dest = )JS" + dest + R"JS(;
    const session = await s.DeviceLiveSession.start({ kind: 'stdin', hasAudio: true }, [dest('feed')], '720p');
    const CHUNK = Math.round((6_000_000 / 8) * 0.25);
    const trips = [];
    const start = performance.now();
    let sent = 0;
    for (let at = 0; at < feed.length; at += CHUNK) {
      const chunk = feed.subarray(at, Math.min(feed.length, at + CHUNK));
      const t = performance.now();
      await session.write(chunk);
      trips.push(performance.now() - t);
      sent += chunk.length;
    }
    const elapsed = performance.now() - start;
    await session.stop();
    const last = await session.finished();
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)] ?? -1;
    return { sent, elapsed, chunks: trips.length, trip: median(trips), state: last.state };
  )JS",
                std::chrono::seconds(seconds * 4 + 60));
  app.terminate();

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  const double rate = (w["sent"].get<double>() * 8 / (w["elapsed"].get<double>() / 1000)) / 6e6;
  std::printf("app CPU streaming a %d s 1080p file / ffmpeg | ffmpeg: %.2fx (target <= 1.15; %.1f s vs %.1f s)\n", seconds, ours / piped, ours, piped);
  std::printf("DeviceLiveSession.write sustained rate / 6 Mb/s feed: %.1fx (target >= 10; %d chunks of 250 ms)\n", rate, w["chunks"].get<int>());
  std::printf("a chunk's round trip / 250 ms: %.4fx (target <= 0.04; median %.2f ms)\n", w["trip"].get<double>() / 250, w["trip"].get<double>());
  std::printf("\"live-status\" until the lines change / one frame: %.3fx (target <= 0.1; median %.3f ms over %d changes)\n",
              streamed["lines"].get<double>() / (1000.0 / 60), streamed["lines"].get<double>(), streamed["updates"].get<int>());
  std::printf("load average: %s\n", load.c_str());
  return 0;
}
