// Host figures, each a ratio to a baseline measured in the same run:
//  - a JSON command's round trip against fetching a 1 KiB static file from the app scheme;
//  - raw command bodies of 64 KiB–4 MiB on each road, against fetching a static file of the
//    same size, and the extension road against the scheme road;
//  - byte replies of 64 KiB–4 MiB on the extension road against the loopback road;
//  - start-up to the main window on screen against a bare WebKitGTK window on the same page.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "host_driver.h"

using namespace e2e;

namespace {

// Takes the vector by value so sorting leaves the caller's samples alone. For an even count it
// returns the upper middle element, and the vector must not be empty: with 7 runs it returns index
// 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns wall-clock milliseconds from just before fork until the child has exited, so process
// creation, exec and the program's whole run all count.
double run_to_exit(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  // Flushes stdout before fork so that text still buffered in the parent is not written a second
  // time by the child's copy of the buffer.
  std::fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Entries are set with overwrite on top of the environment the child inherits.
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child's output goes to /dev/null so it does not mix with the printed figures.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    // If execv fails, the child leaves through _exit so it does not run the parent's exit handlers
    // or flush copied buffers. Its status of 127 is then reported below.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A bad exit is only reported; its time is still returned and enters the median.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "%s ended without showing its window (status %d)\n", argv[0].c_str(), status);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  HostProcess host(HostProcess::Options{TEST_HOST_EXE});
  // The script below needs `window.__webhost` for ipcBase, so readiness waits for it as well as
  // for the loaded document.
  if (!host.start() || !host.wait_until("main", "return document.readyState === 'complete' && !!window.__webhost", std::chrono::seconds(60))) {
    std::cerr << "bench: the host did not start\n" << host.output();
    return 1;
  }
  // Timing runs inside the page so only the road itself is measured.
  const char* script = R"JS(
    const ipc = (cmd, init) => fetch(__webhost.ipcBase + encodeURIComponent(cmd), {method: 'POST', ...init});
    const time = async (n, f) => { for (let i = 0; i < 20; i++) await f(); const t0 = performance.now(); for (let i = 0; i < n; i++) await f(); return (performance.now() - t0) / n; };
    const out = {};
    const msg = (cmd, args, body) => window.webkit.messageHandlers.webhost.postMessage({cmd, args: args === undefined ? undefined : JSON.stringify(args), body});
    out.mjson = await time(400, async () => JSON.parse((await msg('plugin:echo|json', {a: 1})).slice(1)));
    out.json = await time(400, async () => (await ipc('plugin:echo|json', {headers: {'Content-Type': 'application/json'}, body: '{"a":1}'})).json());
    out.static1k = await time(400, async () => (await fetch('/static-1k.bin')).arrayBuffer());
    const road = JSON.parse((await msg('__webhost_road')).slice(1));
    const fast = (cmd, init) => fetch(road.base + encodeURIComponent(cmd), {method: 'POST', ...init, headers: {...init.headers, 'X-Ipc-Token': road.token}});
    out.fjson = await time(400, async () => (await fast('plugin:echo|json', {headers: {'Content-Type': 'application/json'}, body: '{"a":1}'})).json());
    const ext = (cmd, body) => __webhostRaw.send(cmd, {'Content-Type': 'application/octet-stream', 'X-Ipc-Token': road.token}, body);
    const extJson = (cmd, args) => __webhostRaw.send(cmd, {'Content-Type': 'application/json', 'X-Ipc-Token': road.token}, new TextEncoder().encode(JSON.stringify(args)));
    const fastBytes = async (k) => (await fast('plugin:echo|count_bytes', {headers: {'Content-Type': 'application/json'}, body: JSON.stringify({n: k * 1024})})).arrayBuffer();
    for (const k of [64, 128, 256, 4096]) {
      const body = new Uint8Array(k * 1024);
      out['extbytes' + k] = await time(k === 4096 ? 20 : 200, () => extJson('plugin:echo|count_bytes', {n: k * 1024}));
      if (k === 4096) {
        out.raw4096 = await time(20, async () => (await ipc('plugin:echo|sink', {headers: {'Content-Type': 'application/octet-stream'}, body})).json());
        out.ext4096 = await time(20, () => ext('plugin:echo|sink', body));
        out.bytes4096 = await time(20, () => fastBytes(k));
        continue;
      }
      out['ext' + k] = await time(200, () => ext('plugin:echo|sink', body));
      out['raw' + k] = await time(200, async () => (await ipc('plugin:echo|sink', {headers: {'Content-Type': 'application/octet-stream'}, body})).json());
      out['fast' + k] = await time(200, async () => (await fast('plugin:echo|sink', {headers: {'Content-Type': 'application/octet-stream'}, body})).json());
      out['bytes' + k] = await time(200, () => fastBytes(k));
      out['static' + k] = await time(200, async () => (await fetch('/static-' + k + 'k.bin')).arrayBuffer());
    }
    return out;
  )JS";
  // 300 s covers every timing in the script, including the 4 MiB runs.
  auto r = host.eval("main", script, std::chrono::seconds(300));
  if (!r.ok) {
    std::cerr << "bench: " << r.error << "\n";
    return 1;
  }
  Json v = r.value;
  // Each ratio is the road's time over the static fetch, so lower is better: 0.3 ms against 0.2 ms
  // prints 1.50x.
  std::printf("ipc json round trip: %.3f ms; static 1 KiB fetch: %.3f ms; ratio %.2fx (target <= 1.5x)\n",
              v["json"].get<double>(), v["static1k"].get<double>(), v["json"].get<double>() / v["static1k"].get<double>());
  std::printf("message road: json round trip %.3f ms, ratio %.2fx\n", v["mjson"].get<double>(),
              v["mjson"].get<double>() / v["static1k"].get<double>());
  std::printf("loopback road: json round trip %.3f ms, ratio %.2fx\n", v["fjson"].get<double>(),
              v["fjson"].get<double>() / v["static1k"].get<double>());
  // Gives decimal MB/s from KiB and ms: 256 KiB in 1 ms is 262144 / 0.001 / 1e6, about 262 MB/s.
  auto mbs = [](int kib, double ms) { return kib * 1024 / (ms / 1000) / 1e6; };
  // 4096 is left out here because the page set no fast4096 or static4096.
  for (int k : {64, 128, 256}) {
    std::string n = std::to_string(k);
    double raw = v["raw" + n], fast = v["fast" + n], st = v["static" + n];
    std::printf("raw write %3d KiB: scheme road %.3f ms (%.0f MB/s), loopback road %.3f ms (%.0f MB/s, target >= 200 MB/s); "
                "static fetch %.3f ms (%.0f MB/s); loopback ratio to static %.2fx\n",
                k, raw, mbs(k, raw), fast, mbs(k, fast), st, mbs(k, st), fast / st);
  }
  for (int k : {64, 128, 256, 4096}) {
    std::string n = std::to_string(k);
    // bytes / ext above 1 means the extension road replied faster than the loopback road.
    double bytes = v["bytes" + n], ext = v["extbytes" + n];
    std::printf("byte reply %4d KiB: extension road %.3f ms (%.0f MB/s); loopback road %.3f ms (%.0f MB/s); ratio to loopback %.2fx\n", k,
                ext, mbs(k, ext), bytes, mbs(k, bytes), bytes / ext);
  }
  for (int k : {64, 128, 256, 4096}) {
    std::string n = std::to_string(k);
    double raw = v["raw" + n], ext = v["ext" + n];
    std::printf("raw write %4d KiB: extension road %.3f ms (%.0f MB/s, target >= 200 MB/s); scheme road %.3f ms (%.0f MB/s); "
                "ratio to scheme road %.2fx", k, ext, mbs(k, ext), raw, mbs(k, raw), raw / ext);
    // Only the sizes below 4096 have a static fetch to compare with.
    if (v.contains("static" + n)) std::printf("; time against the static fetch %.2fx", ext / v["static" + n].get<double>());
    std::printf("\n");
  }
  // The measured host is stopped before the start-up runs so it does not load the machine while
  // they are timed.
  host.terminate();

  // Start-up: same display, fresh profile folders each run.
  auto env = host.environment();
  // The start-up runs reuse the driver's environment but without this variable.
  env.erase("WEBHOST_TEST_CONTROL");
  std::vector<double> app, bare;
  // Setting BENCH_SKIP_STARTUP to any value skips start-up. Otherwise 7 rounds alternate the app
  // and the bare window, so drift in machine load affects both alike.
  for (int i = 0; i < (std::getenv("BENCH_SKIP_STARTUP") ? 0 : 7); ++i) {
    auto e = env;
    // Only the app needs this variable to end once its main window shows, because the bare window
    // ends itself after its first painted frame.
    e["WEBHOST_EXIT_ON_SHOW"] = "main";
    app.push_back(run_to_exit({QUORVEL_EXE}, e));
    bare.push_back(run_to_exit({BARE_EXE, QUORVEL_DIST}, env));
  }
  // Without start-up runs, median would index an empty vector, so the program returns here first.
  if (app.empty()) return 0;
  std::printf("start-up to main window shown: app %.0f ms, bare WebKitGTK window %.0f ms; ratio %.2fx (target <= 1.2x)\n",
              median(app), median(bare), median(app) / median(bare));
  return 0;
}
