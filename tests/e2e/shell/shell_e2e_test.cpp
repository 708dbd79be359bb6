// The shell's services in the real application under a private X display: files handed
// over by a second launch, the splash hand-over, crash reports across starts, and the
// other windows closing with "main".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <thread>

#include "folder.h"
#include "host_driver.h"
#include "quorvel/version.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

// Page-side helpers: commands by fetch, and a record of every event.
const char* kHelpers = R"JS(
window.call = async (cmd, args) => {
  const res = await fetch(__webhost.ipcBase + encodeURIComponent(cmd), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args || {}),
  });
  return { ok: res.ok, value: JSON.parse(await res.text()) };
};
window.events = window.events || [];
if (!window.__recording) {
  window.__recording = true;
  __webhost.listeners.add((event, payload, from) => window.events.push({ event, payload, from }));
}
return true;
)JS";


// Every answer a page receives is kept in `window.__ipcLog`: the application's own pages
// take opened files and crash reports too, and each is answered only once, to someone.
HostProcess::Options app_options(const fs::path& home, std::map<std::string, std::string> env = {}) {
  env["QUORVEL_TEST_RECORD_IPC"] = "1";
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home;
  o.env = std::move(env);
  return o;
}

bool page_ready(HostProcess& host, const std::string& window = "main") {
  return host.wait_until(window, "return document.readyState === 'complete' && !!window.__webhost", 60s) &&
         host.eval(window, kHelpers).ok;
}

Json run(HostProcess& host, const std::string& script, const std::string& window = "main") {
  auto r = host.eval(window, script, 60s);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

// Every value answered to `command` in the main page so far, whoever asked, in order.
Json answered(HostProcess& host, const std::string& command) {
  return run(host, "return window.__ipcLog.filter(e => e.cmd === " + Json(command).dump() +
                       " && e.ok).flatMap(e => JSON.parse(e.text));");
}

// Waits until the answers to `command` add up to `expected`.
bool answers_reach(HostProcess& host, const std::string& command, const Json& expected) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (answered(host, command) == expected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

double seconds_since_epoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ShellE2E, ASecondLaunchHandsItsFilesToTheRunningInstance) {
  Folder home("shell-e2e-home-"), media("shell-e2e-media-");
  std::ofstream(media.path / "Intro Take.MP4") << "x";
  std::ofstream(media.path / "clip.mov") << "x";
  std::ofstream(media.path / "notes.txt") << "x";
  std::ofstream(media.path / "first.webm") << "x";

  // The first launch's own file, given relative to its working folder, waits for the page.
  auto first_options = app_options(home.path);
  first_options.cwd = media.path;
  first_options.args = {"first.webm", "notes.txt"};
  HostProcess first(first_options);
  ASSERT_TRUE(first.start()) << first.output();
  ASSERT_TRUE(page_ready(first)) << first.output();
  run(first, "return await call('opened_files_take');");
  EXPECT_TRUE(answers_reach(first, "opened_files_take", Json{(media.path / "first.webm").string()}))
      << answered(first, "opened_files_take");

  auto second_options = app_options(home.path);
  second_options.control = false;
  second_options.cwd = media.path;
  second_options.args = {"clip.mov", "notes.txt", "file://" + (media.path / "Intro%20Take.MP4").string()};
  HostProcess second(second_options);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(second.start());
  auto code = second.wait_exit(30s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(code.has_value()) << second.output();
  EXPECT_EQ(*code, 0) << second.output();
  std::cout << "the second launch ended after " << std::chrono::duration<double>(took).count() << " s\n";

  ASSERT_TRUE(first.wait_until("main", "return window.events.some(e => e.event === 'opened-files');", 20s));
  Json event = run(first, "return window.events.find(e => e.event === 'opened-files');");
  EXPECT_TRUE(event["payload"].is_null());
  EXPECT_TRUE(event["from"].is_null()) << "sent by the native side";
  run(first, "return await call('opened_files_take');");
  Json expected{(media.path / "first.webm").string(), (media.path / "clip.mov").string(),
                (media.path / "Intro Take.MP4").string()};
  EXPECT_TRUE(answers_reach(first, "opened_files_take", expected)) << answered(first, "opened_files_take");
  EXPECT_EQ(run(first, "return (await call('opened_files_take')).value;"), Json::array());
}

TEST(ShellE2E, ASecondLaunchEndsBeforeAFirstLaunchHasItsPage) {
  // The hand-over runs in the first plugin setup, before the host pays for a web context, so a
  // second launch ends well before a first one has its page. Measured against the first launch
  // in the same run rather than against a wall-clock budget, which a loaded machine breaks.
  Folder home("shell-e2e-home-");
  HostProcess first(app_options(home.path));
  auto first_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(first.start()) << first.output();
  ASSERT_TRUE(page_ready(first)) << first.output();
  auto first_took = std::chrono::steady_clock::now() - first_started;
  auto second_options = app_options(home.path);
  second_options.control = false;
  HostProcess second(second_options);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(second.start());
  auto code = second.wait_exit(60s);
  ASSERT_TRUE(code.has_value()) << "still running after 60 s";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, first_took);
}

TEST(ShellE2E, AMainPageThatNeverShowsItselfIsShownAfterTwoSeconds) {
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path, {{"QUORVEL_TEST_HOLD_MAIN", "1"}}));
  ASSERT_TRUE(host.start()) << host.output();
  // The control socket is opened right after the setup hook started the hand-over thread.
  double setup_done = 0;
  for (auto& entry : fs::directory_iterator(home.path)) {
    if (entry.path().extension() != ".sock") continue;
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    setup_done = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  }
  ASSERT_GT(setup_done, 0);

  // Polled as fast as the control socket answers; a poll's own round trip is the error
  // of the moment it sees "main" visible.
  double shown = 0, round_trip = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    double asked = seconds_since_epoch();
    bool visible = false;
    for (auto& w : host.windows())
      if (w.value("label", "") == "main") visible = w.value("visible", false);
    if (visible) {
      shown = seconds_since_epoch();
      round_trip = shown - asked;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GT(shown, 0) << host.output();
  double after = shown - setup_done;
  std::cout << "main shown " << after << " s after the setup hook (poll round trip " << round_trip * 1000 << " ms)\n";
  EXPECT_GE(after, 1.98) << "no check before two seconds shows it";
  EXPECT_LE(after - round_trip, 2.2);
  EXPECT_TRUE(host.wait_until("main", "return !!window.__webhost;"));
  auto gone = std::chrono::steady_clock::now() + 10s;
  while (host.has_window("splash") && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(host.has_window("splash"));
}

TEST(ShellE2E, TheSplashIsBlackBeforeItsPageDraws) {
  // Both the window and its webview: whatever shows before splash.html has drawn is black.
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path, {{"QUORVEL_TEST_HOLD_MAIN", "1"}}));
  ASSERT_TRUE(host.start()) << host.output();
  Json splash, main;
  for (auto& w : host.windows()) {
    if (w.value("label", "") == "splash") splash = w;
    if (w.value("label", "") == "main") main = w;
  }
  ASSERT_TRUE(splash.is_object()) << "no splash window";
  EXPECT_EQ(splash["background"], (Json{{"window", "#000000ff"}, {"view", "#000000ff"}}));
  ASSERT_TRUE(main.is_object());
  EXPECT_EQ(main["background"]["view"], "#ffffffff") << "only the splash is painted black";
}

TEST(ShellE2E, AHiddenMainPageKnowsItDrawsNoFramesUntilShown) {
  // The page shows its window once drawn; a hidden window draws nothing, which the page
  // tells from its visibility instead of waiting for frames that never come.
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path, {{"QUORVEL_TEST_HOLD_MAIN", "1"}}));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(page_ready(host));
  // The host shows "main" itself two seconds after start; on a slow machine that may come
  // first, and then the page's answer says nothing about a hidden window.
  Json seen = run(host, "return document.visibilityState;");
  bool still_hidden = false;
  for (auto& w : host.windows())
    if (w.value("label", "") == "main") still_hidden = !w.value("visible", false);
  if (still_hidden) EXPECT_EQ(seen, "hidden");
  ASSERT_TRUE(host.wait_window("main", true, 30s));
  EXPECT_TRUE(host.wait_until("main", "return document.visibilityState === 'visible';", 30s));
}

TEST(ShellE2E, ANativeCrashLeavesOneReportForTheNextStart) {
  Folder home("shell-e2e-home-");
  fs::path reports = home.path / "data" / kIdentifier / "crash-reports";
  std::string report_text;
  {
    HostProcess host(app_options(home.path));
    ASSERT_TRUE(host.start()) << host.output();
    ASSERT_TRUE(page_ready(host)) << host.output();
    pid_t pid = host.pid();
    ASSERT_EQ(kill(pid, SIGSEGV), 0);
    auto code = host.wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 128 + SIGSEGV) << "the signal still ends the process";
    host.terminate();  // the webview's helper processes

    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(reports)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().ends_with("-panic.json")) << files[0];
    std::ifstream in(files[0]);
    report_text.assign(std::istreambuf_iterator<char>(in), {});
    Json report = Json::parse(report_text);
    EXPECT_EQ(report["kind"], "panic");
    EXPECT_EQ(report["message"], "SIGSEGV: invalid memory reference");
    EXPECT_EQ(report["version"], quorvel::kVersion);
    EXPECT_EQ(files[0].filename().string(), std::to_string(report["at"].get<std::uint64_t>()) + "-panic.json");
  }

  HostProcess again(app_options(home.path));
  ASSERT_TRUE(again.start()) << again.output();
  ASSERT_TRUE(page_ready(again)) << again.output();
  // The page's own crash collector may take the report first; either way it is answered once.
  run(again, "return await call('crash_reports_take');");
  EXPECT_TRUE(answers_reach(again, "crash_reports_take", Json{report_text})) << answered(again, "crash_reports_take");
  EXPECT_EQ(run(again, "return (await call('crash_reports_take')).value;"), Json::array());
  bool any_json = false;
  for (auto& e : fs::directory_iterator(reports)) any_json |= e.path().extension() == ".json";
  EXPECT_FALSE(any_json);
}

TEST(ShellE2E, DestroyingMainClosesThePrompter) {
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(page_ready(host)) << host.output();
  auto open_prompter = [&] {
    Json r = run(host, "return await call('plugin:webview|create_webview_window', {label: 'prompter', url: 'index.html'});");
    EXPECT_EQ(r["ok"], true) << r.dump();
    return host.wait_until("prompter", "return document.readyState === 'complete' && !!window.__webhost", 60s) &&
           host.eval("prompter", kHelpers).ok;
  };
  ASSERT_TRUE(open_prompter());

  // Closing the prompter leaves main alone.
  host.eval("prompter", "setTimeout(() => call('plugin:window|close', {}), 0); return true;");
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (host.has_window("prompter") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(host.has_window("prompter"));
  EXPECT_TRUE(host.has_window("main"));

  ASSERT_TRUE(open_prompter());
  host.eval("main", "setTimeout(() => call('plugin:window|destroy', {}), 0); return true;");
  // With main gone the prompter is asked to close; the last window closing ends the process.
  auto code = host.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the prompter stayed open\n" << host.output();
  EXPECT_EQ(*code, 0);
}

// The main shell has taken its window's close requests over once the host answered its listen.
bool close_taken_over(HostProcess& host) {
  return host.wait_until("main", R"JS(
    return typeof window.quorvelServices === 'function' &&
      window.__ipcLog.some(e => e.cmd === 'plugin:event|listen' && e.ok);
  )JS", 90s);
}

// Asks "main" to close as the user's close button does (the request goes through the hooks).
void close_main(HostProcess& host) {
  run(host, "setTimeout(() => call('plugin:window|close', {}), 0); return true;");
}

TEST(ShellE2E, ClosingMainWaitsForAPendingSave) {
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(page_ready(host)) << host.output();
  ASSERT_TRUE(close_taken_over(host)) << host.output();
  fs::path saved = home.path / "data" / kIdentifier / "library" / "Scripts" / "closing.txt";

  // The save is let go by the test, so the window's staying open is seen, not timed.
  run(host, R"JS(
    const s = await window.quorvelServices();
    window.saveGo = null;
    s.holdWindowClose(() => new Promise((resolve) => { window.saveGo = resolve; })
      .then(() => s.library().writeText('Scripts/closing.txt', 'saved before closing')));
    return true;
  )JS");
  close_main(host);
  ASSERT_TRUE(host.wait_until("main", "return !!window.saveGo && window.events.some(e => e.event === 'webhost://close-requested');"));
  EXPECT_TRUE(host.has_window("main")) << "closed before the save";
  EXPECT_FALSE(fs::exists(saved));
  run(host, "window.saveGo(); return true;");

  auto code = host.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "main stayed open after the save\n" << host.output();
  EXPECT_EQ(*code, 0);
  std::ifstream in(saved);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "saved before closing");
}

TEST(ShellE2E, ClosingMainGivesUpOnAHangingSaveAfterFiveSeconds) {
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(page_ready(host)) << host.output();
  ASSERT_TRUE(close_taken_over(host)) << host.output();
  run(host, R"JS(
    const s = await window.quorvelServices();
    s.holdWindowClose(() => new Promise(() => {}));
    return true;
  )JS");
  auto asked = std::chrono::steady_clock::now();
  close_main(host);
  ASSERT_TRUE(host.wait_until("main", "return window.events.some(e => e.event === 'webhost://close-requested');"));
  auto code = host.wait_exit(60s);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(code.has_value()) << "main stayed open\n" << host.output();
  EXPECT_EQ(*code, 0);
  std::cout << "main closed " << took << " s after the close request with a hanging save\n";
  // The page's own wait ends it: not before its five seconds, and long before "never".
  EXPECT_GE(took, 4.5);
  EXPECT_LT(took, 30.0);
}

TEST(ShellE2E, AGuardThatSaysNoKeepsMainOpenUntilItLetsGo) {
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(page_ready(host)) << host.output();
  ASSERT_TRUE(close_taken_over(host)) << host.output();
  run(host, R"JS(
    const s = await window.quorvelServices();
    window.guardAsked = 0;
    s.navigation.leaveGuard = () => { window.guardAsked += 1; return false; };
    return true;
  )JS");
  close_main(host);
  ASSERT_TRUE(host.wait_until("main", "return window.guardAsked === 1;"));
  // The refusal is settled once the page's close flow is done with it; a round trip later
  // the window is still there and the page still answers.
  EXPECT_EQ(run(host, "await new Promise(r => setTimeout(r, 100)); return window.guardAsked;"), 1);
  EXPECT_TRUE(host.has_window("main"));

  run(host, "(await window.quorvelServices()).navigation.leaveGuard = null; return true;");
  close_main(host);
  auto code = host.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << host.output();
  EXPECT_EQ(*code, 0);
}

TEST(ShellE2E, AMainPageThatHangsOnTheCloseRequestIsClosedByTheHost) {
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(page_ready(host)) << host.output();
  ASSERT_TRUE(close_taken_over(host)) << host.output();
  // The page stops answering anything the moment the request reaches it.
  run(host, R"JS(
    __webhost.listeners.add((event) => {
      if (event !== 'webhost://close-requested') return;
      const t = Date.now();
      while (Date.now() - t < 120000) {}
    });
    return true;
  )JS");
  close_main(host);
  // The host gives the page a few seconds to take the request in, then destroys main.
  auto code = host.wait_exit(60s);
  ASSERT_TRUE(code.has_value()) << "main stayed open\n" << host.output();
  EXPECT_EQ(*code, 0);
}

}  // namespace

// The media stack's commands as the application registers them: the screen record, a
// library path refused, the recorder's GStreamer check, and "Show in folder…" kept to the
// data folder.
TEST(ShellE2E, TheMediaCommandsAnswerInTheApp) {
  Folder home("shell-e2e-home-");
  HostProcess host(app_options(home.path));
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(page_ready(host)) << host.output();
  Json r = run(host, R"JS(
    return {
      screen: await call('plugin:screen|is_available', {}),
      share: await call('plugin:media|share', { path: 'library' }),
      start: await call('plugin:screen|start', { args: { outputPath: 'Recordings/x.mp4' } }),
      support: await call('media_support', {}),
      reveal: await call('reveal_in_folder', { path: '/etc/hostname' }),
    };
  )JS");
  EXPECT_EQ(r["screen"]["value"], Json::parse(R"({"native":false,"webview":true,"backend":"webview","canPickWindow":true,
      "canSelectRegion":true,"canCaptureSystemAudio":true,"recordsCamera":false,"liveFeed":false,"systemStarts":false,
      "cameraBeside":true})"));
  EXPECT_EQ(r["share"], Json({{"ok", false}, {"value", "Not a library path: library"}}));
  EXPECT_EQ(r["start"], Json({{"ok", false}, {"value", "Not a library path: Recordings/x.mp4"}}));
  EXPECT_EQ(r["support"]["ok"], true) << r["support"].dump();
  EXPECT_TRUE(r["support"]["value"]["missing"].is_array()) << r["support"].dump();
  EXPECT_EQ(r["reveal"], Json({{"ok", false}, {"value", "\"/etc/hostname\" isn't in the app's data folder."}}));
  EXPECT_FALSE(fs::exists(home.path / "data" / kIdentifier / "Recordings"));
}
