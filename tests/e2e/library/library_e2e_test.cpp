// The library in the real application under a private X display: files opened with the app
// arrive in it, large sliced saves keep memory bounded, a change in one window refreshes the
// other, and the prompter window works within what its admission allows.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <sstream>
#include <fstream>
#include <random>
#include <thread>

#include "folder.h"
#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The app's identifier names its folder under home/data, where the library lives.
constexpr const char* kIdentifier = "com.quorvelworks.quorvel";


// Each test gets its own home folder, so its library starts empty and nothing is shared between
// tests.
HostProcess::Options app_options(const fs::path& home) {
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home;
  return o;
}

// For example, home /tmp/h gives /tmp/h/data/<identifier>/library.
fs::path library_of(const fs::path& home) { return home / "data" / kIdentifier / "library"; }

// True once the window's page exposes the services function and has fully loaded. It waits up to
// 90 s, for "main" unless another window is named.
bool services_ready(HostProcess& host, const std::string& window = "main") {
  return host.wait_until(window, "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s);
}

Json run(HostProcess& host, const std::string& script, const std::string& window = "main",
         std::chrono::milliseconds timeout = 60s) {
  // A failed eval is recorded as a non-fatal failure with the host's output, and r.value is still
  // returned, so the test carries on.
  auto r = host.eval(window, script, timeout);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

// A short mono 16 kHz tone as a WAV file; `hz` makes each file's bytes its own.
std::string wav_bytes(double hz) {
  // Samples at 16 kHz: 1600 samples is a tenth of a second, or 3200 data bytes.
  const int rate = 16000, samples = 1600;
  std::string out;
  // Little-endian writers: u32(0x12345678) appends the bytes 78 56 34 12.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff)); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(char((v >> (8 * i)) & 0xff)); };
  out += "RIFF";
  // The RIFF size counts everything after this field: 36 header bytes plus 3200 data bytes gives
  // 3236.
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  // The fmt chunk: 16 bytes long, PCM, one channel, 16000 Hz, 32000 bytes per second, 2-byte
  // blocks, 16 bits per sample.
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out += "data";
  u32(samples * 2);
  // Negative samples wrap into uint16 as two's complement, the layout of signed 16-bit PCM: -8000
  // becomes 57536.
  for (int i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(std::lround(8000 * std::sin(2 * M_PI * hz * i / rate))));
  return out;
}

// Polls every 50 ms until the file holds exactly these bytes. Comparing contents keeps a
// half-written copy from counting as arrived.
bool wait_for_file(const fs::path& p, const std::string& bytes, std::chrono::seconds timeout = 60s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p) && read_file(p) == bytes) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Waits for the "Add to library" dialog to offer its plan, then adds it.
bool add_offered_files(HostProcess& host) {
  // The plan is ready only when the dialog is open and its add button is enabled.
  if (!host.wait_until("main", R"JS(
        const d = document.querySelector('[data-testid="add-files"]');
        const b = document.querySelector('[data-testid="add-button"]');
        return !!d && d.open && !!b && !b.disabled;
      )JS", 60s))
    return false;
  // Reports only whether the click ran, not whether the files were added.
  return host.eval("main", "document.querySelector('[data-testid=\"add-button\"]').click(); return true;").ok;
}

TEST(LibraryE2E, FilesOpenedWithTheAppLandInTheLibrary) {
  Folder home("library-e2e-home-"), media("library-e2e-media-");
  const std::string first_bytes = wav_bytes(440), second_bytes = wav_bytes(660);
  std::ofstream(media.path / "Talk Take.wav", std::ios::binary) << first_bytes;
  std::ofstream(media.path / "second take.wav", std::ios::binary) << second_bytes;
  // A file that is not media, passed in the same launch as the WAV, so the test can check it is
  // left out.
  std::ofstream(media.path / "notes.txt") << "not a media file";

  auto first_options = app_options(home.path);
  first_options.args = {(media.path / "Talk Take.wav").string(), (media.path / "notes.txt").string()};
  HostProcess first(first_options);
  ASSERT_TRUE(first.start()) << first.output();
  ASSERT_TRUE(services_ready(first)) << first.output();
  ASSERT_TRUE(add_offered_files(first)) << first.output();
  fs::path audio = library_of(home.path) / "Recordings" / "Audio";
  EXPECT_TRUE(wait_for_file(audio / "Talk Take.wav", first_bytes)) << first.output();
  // The dialog must close first, so that the later add_offered_files waits for the offer made for
  // the second launch.
  ASSERT_TRUE(first.wait_until("main", "return !document.querySelector('[data-testid=\"add-files\"]').open;"));

  // A second launch hands its file (as a file URL) over and ends; the running app adds it.
  auto second_options = app_options(home.path);
  second_options.control = false;
  // The space is written as %20, so the app must decode the file URL to find "second take.wav".
  second_options.args = {"file://" + (media.path / "second%20take.wav").string()};
  HostProcess second(second_options);
  ASSERT_TRUE(second.start());
  // The second launch has to hand over its file and exit within 30 s, with exit code 0.
  auto code = second.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << second.output();
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(add_offered_files(first)) << first.output();
  EXPECT_TRUE(wait_for_file(audio / "second take.wav", second_bytes)) << first.output();
  // notes.txt was opened with the app in the first launch, yet it must not end up under Scripts.
  EXPECT_FALSE(fs::exists(library_of(home.path) / "Scripts" / "notes.txt")) << "only files the app opens are taken";
}

// The processes of the app (the host and WebKit's helpers share its process group), by pid.
std::map<pid_t, std::string> app_processes(pid_t group) {
  std::map<pid_t, std::string> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    // Non-numeric names under /proc give atoi 0 and are skipped.
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = read_file(e.path() / "stat");
    // The command name in stat is in parentheses and may itself contain spaces or ')'. So parsing
    // starts two characters after the last ')', where state, ppid and pgrp follow in that order.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != group) continue;
    std::string comm = read_file(e.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // Keyed by pid, with comm's trailing newline removed, for readable output.
    out[pid] = comm;
  }
  return out;
}

// A "Vm..." figure of /proc/<pid>/status in KiB; -1 when the process is gone.
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // atol skips the padding after "key:": "VmRSS:     123456 kB" gives 123456.
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

TEST(LibraryE2E, AOneGibibyteSlicedSaveKeepsMemoryBounded) {
  Folder home("library-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(services_ready(host)) << host.output();
  // Waits for the store before taking the baseline, so its start-up allocations are not counted as
  // growth from the save.
  run(host, "await (await window.quorvelServices()).libraryStore.ready(); return true;");

  // The process set is fixed here, so helpers started later are neither sampled nor checked.
  auto procs = app_processes(host.pid());
  ASSERT_TRUE(procs.count(host.pid()));
  std::map<pid_t, long> rss_before, hwm_before, rss_peak;
  for (auto& [pid, name] : procs) {
    rss_before[pid] = rss_peak[pid] = status_kib(pid, "VmRSS");
    hwm_before[pid] = status_kib(pid, "VmHWM");
  }
  std::atomic<bool> saving{true};
  // Only this thread writes rss_peak until it is joined. It samples every 20 ms, so a spike
  // shorter than that can be missed, which is why VmHWM is also checked.
  std::thread sampler([&] {
    while (saving) {
      for (auto& [pid, name] : procs) rss_peak[pid] = std::max(rss_peak[pid], status_kib(pid, "VmRSS"));
      std::this_thread::sleep_for(20ms);
    }
  });
  // One 4 MiB piece serves every slice, so the page itself holds no more than one slice.
  Json saved = run(host, R"JS(
    const s = await window.quorvelServices();
    const piece = new Uint8Array(4 << 20);
    for (let i = 0; i < piece.length; i++) piece[i] = (i * 7) & 255;
    const size = 1 << 30;
    const source = { size, slice: (a, b) => new Blob([piece.subarray(0, b - a)]) };
    const t0 = performance.now();
    const path = await s.libraryStore.saveFile('Exports', 'large.bin', source);
    return { path, ms: performance.now() - t0 };
  )JS", "main", 600s);
  // Stopping and joining before reading rss_peak keeps the main thread from reading while the
  // sampler writes.
  saving = false;
  sampler.join();

  fs::path file = library_of(home.path) / "Exports" / "large.bin";
  // The save returns its path relative to the library.
  EXPECT_EQ(saved.value("path", ""), "Exports/large.bin");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), std::uintmax_t{1} << 30);
  {
    // The slices are in order: the file is the piece, 256 times over; spot-check three.
    std::ifstream in(file, std::ios::binary);
    // Three offsets: the start, 517 MiB (1 MiB into the 130th piece, so not on a slice boundary),
    // and the last 4096 bytes.
    for (std::uintmax_t at : {std::uintmax_t{0}, std::uintmax_t{517} << 20, (std::uintmax_t{1} << 30) - 4096}) {
      std::string got(4096, '\0');
      in.seekg(static_cast<std::streamoff>(at));
      in.read(got.data(), 4096);
      for (std::size_t i = 0; i < got.size(); ++i) {
        // Each byte should equal (offset mod 4 MiB) * 7 & 255. At 517 MiB, k is 1 MiB, and 1048576
        // * 7 & 255 = 0.
        std::size_t k = (at + i) % (std::size_t{4} << 20);
        ASSERT_EQ(static_cast<unsigned char>(got[i]), (k * 7) & 255) << "byte " << at + i;
      }
    }
  }
  // The page reports milliseconds. Throughput is 1024 MiB divided by seconds, with zero time
  // printed as 0 rather than dividing by it.
  double seconds = saved.value("ms", 0.0) / 1000;
  std::cout << "1 GiB saved in " << seconds << " s (" << (seconds > 0 ? 1024 / seconds : 0) << " MiB/s)\n";
  for (auto& [pid, name] : procs) {
    long hwm = status_kib(pid, "VmHWM");
    // A process that has since exited has no status and is skipped.
    if (hwm < 0) continue;
    // Both the sampled peak and the kernel's own high-water mark must grow by less than 400 MiB,
    // well under the 1 GiB written.
    double peak_growth = (rss_peak[pid] - rss_before[pid]) / 1024.0;
    double hwm_growth = (hwm - hwm_before[pid]) / 1024.0;
    std::cout << name << " (" << pid << "): RSS before " << rss_before[pid] / 1024.0 << " MiB, peak growth "
              << peak_growth << " MiB, VmHWM growth " << hwm_growth << " MiB\n";
    EXPECT_LT(peak_growth, 400) << name;
    EXPECT_LT(hwm_growth, 400) << name;
  }
  fs::remove(file);
}

TEST(LibraryE2E, AChangeInMainRefreshesThePrompterOnce) {
  Folder home("library-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(services_ready(host)) << host.output();
  run(host, R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    await s.prompter.openPrompterWindow({ onTop: false, display: '', hidden: false });
    return true;
  )JS");
  ASSERT_TRUE(host.wait_until("main", "return true;"));
  // Polls for up to 600 × 100 ms = 60 s for the prompter window to appear.
  for (int i = 0; i < 600 && !host.has_window("prompter"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(services_ready(host, "prompter")) << host.output();
  run(host, R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    window.fences = 0;
    s.bridgeListen('test-fence', () => { window.fences += 1; });
    window.versionBefore = s.libraryStore.version;
    return true;
  )JS", "prompter");

  Json made = run(host, R"JS(
    const s = await window.quorvelServices();
    s.libraryStore.navigateTo('Scripts');
    const path = await s.libraryStore.createScript('Opening');
    // Bridge events arrive in the order they were sent: once this one is in, so is every
    // "library-changed" sent before it.
    await s.bridgeEmit('test-fence', null);
    return path;
  )JS");
  // Scripts are created as .txt files under the folder navigated to.
  EXPECT_EQ(made, "Scripts/Opening.txt");
  // Waits for the fence to arrive exactly once. By the ordering noted in the script, every earlier
  // change event has then arrived too.
  ASSERT_TRUE(host.wait_until("prompter", "return window.fences === 1;"));
  // Exactly one version step: the change refreshed the prompter once, not twice.
  EXPECT_EQ(run(host, "return (await window.quorvelServices()).libraryStore.version - window.versionBefore;", "prompter"), 1);
  // The prompter's own listing follows: the script is listed from there too.
  EXPECT_TRUE(host.wait_until("prompter", R"JS(
    const s = await window.quorvelServices();
    s.libraryStore.navigateTo('Scripts');
    await new Promise((r) => setTimeout(r, 0));
    while (s.libraryStore.loading) await new Promise((r) => setTimeout(r, 10));
    return s.libraryStore.entries.some((e) => e.path === 'Scripts/Opening.txt');
  )JS"));
}

// Returns false instead of asserting, so the caller can wrap it in ASSERT_TRUE along with the
// host's output.
bool open_prompter(HostProcess& host) {
  auto r = host.eval("main", R"JS(
    const s = await window.quorvelServices();
    await s.prompter.openPrompterWindow({ onTop: false, display: '', hidden: false });
    return true;
  )JS", 60s);
  if (!r.ok) return false;
  for (int i = 0; i < 600 && !host.has_window("prompter"); ++i) std::this_thread::sleep_for(100ms);
  return services_ready(host, "prompter");
}

TEST(LibraryE2E, ThePrompterWindowReadsScriptsAndSavesThroughMain) {
  Folder home("library-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(services_ready(host)) << host.output();
  // The recorded bridge events, with sender and time, only feed the failure message of the version
  // check below.
  run(host, R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    await s.libraryStore.writeText('Scripts/Talks/Keynote.md', '# Keynote\n\nHello there.\n');
    await s.libraryStore.writeText('Scripts/Notes.txt', 'Short notes.\n');
    window.fences = 0;
    s.bridgeListen('test-fence', () => { window.fences += 1; });
    window.changes = [];
    __webhost.listeners.add((event, payload, from) => { if (event.startsWith('bridge:')) window.changes.push([event, from, performance.now()]); });
    return true;
  )JS");
  ASSERT_TRUE(open_prompter(host)) << host.output();

  // What the prompter page does with the library: list the scripts and read them.
  Json read = run(host, R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    const found = await s.libraryStore.findFiles((e) => /\.(txt|md)$/i.test(e.path), 'Scripts');
    return { paths: found.map((e) => e.path).sort(), text: await s.library().readText('Scripts/Talks/Keynote.md') };
  )JS", "prompter");
  // Only .txt and .md files under Scripts, sorted so the order the listing returns does not
  // matter.
  EXPECT_EQ(read["paths"], (Json{"Scripts/Notes.txt", "Scripts/Talks/Keynote.md"}));
  EXPECT_EQ(read["text"], "# Keynote\n\nHello there.\n");

  // Its admission has no rename or remove: the host refuses them outright.
  Json refused = run(host, R"JS(
    const res = await fetch(__webhost.ipcBase + encodeURIComponent('plugin:fs|rename'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ oldPath: '/a', newPath: '/b' }),
    });
    return { status: res.status, text: await res.text() };
  )JS", "prompter");
  // The fetch goes straight to the host's IPC endpoint, bypassing the page's services. The host
  // answers 400 with an ACL refusal.
  EXPECT_EQ(refused["status"], 400);
  EXPECT_NE(refused.value("text", "").find("not allowed by ACL"), std::string::npos) << refused.dump();

  // A save from the prompter goes through "main", which replaces the file whole.
  Json before = run(host, "return (await window.quorvelServices()).libraryStore.version;");
  Json saved = run(host, R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.writeText('Scripts/Talks/Keynote.md', '# Keynote\n\nRewritten in the prompter.\n');
    await s.bridgeEmit('test-fence', null);
    return true;
  )JS", "prompter");
  EXPECT_EQ(saved, true);
  fs::path talks = library_of(home.path) / "Scripts" / "Talks";
  EXPECT_EQ(read_file(talks / "Keynote.md"), "# Keynote\n\nRewritten in the prompter.\n");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(talks)) names.push_back(e.path().filename().string());
  // The folder must hold only the saved file afterwards, with no scratch copy beside it.
  EXPECT_EQ(names, std::vector<std::string>{"Keynote.md"}) << "no scratch copy is left behind";
  // As in the earlier test, the fence in main means every change event sent before it has arrived.
  ASSERT_TRUE(host.wait_until("main", "return window.fences === 1;"));
  EXPECT_EQ(run(host, "return (await window.quorvelServices()).libraryStore.version;"), before.get<int>() + 1)
      << "main counts the prompter's change once " << run(host, "return window.changes;");

  // The trash needs moves: refused before anything is written.
  Json trash = run(host, R"JS(
    const s = await window.quorvelServices();
    try { await s.libraryStore.trash('Scripts/Notes.txt'); return 'trashed'; } catch (e) { return e.message; }
  )JS", "prompter");
  // The refusal comes from the page before any call reaches the host, so Notes.txt stays and no
  // Trash folder is made.
  EXPECT_EQ(trash, "This window can't move or delete library files. Do that in the main window.");
  EXPECT_TRUE(fs::exists(library_of(home.path) / "Scripts" / "Notes.txt"));
  EXPECT_FALSE(fs::exists(library_of(home.path) / "Trash"));
}

}  // namespace
