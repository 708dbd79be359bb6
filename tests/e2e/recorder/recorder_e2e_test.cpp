// The recorder in the real app under Xvfb with WebKit's mock camera, microphone and screen,
// driven through its screens as a user would: camera with a script in the prompter window,
// the entire screen, a region, the microphone alone, a crash mid-recording, and a small disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "folder.h"
#include "host_driver.h"
#include "media_check.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Sizes for the small-disk test are built from this: a 1100 MiB disk, then 900 MiB and 400 MiB
// left free.
constexpr uint64_t kMiB = 1024 * 1024;

// JSON string syntax is valid JavaScript, so dumping a C++ string gives a literal that keeps any
// quotes or backslashes in a selector or label intact inside the scripts built below.
std::string quoted(const std::string& s) { return Json(s).dump(); }

// Each test builds its own App on a fresh Folder, so runs never share a library, settings or
// localStorage. The helpers send JavaScript bodies that may use await and must return a value, and
// they read the result back as Json.
struct App {
  HostProcess host;
  // `env` is handed to the launched process; the small-disk test uses it to point XDG_DATA_HOME at
  // the mounted disk.
  explicit App(const fs::path& home, std::map<std::string, std::string> env = {})
      : host(HostProcess::Options{QUORVEL_EXE, {}, std::move(env), home, {}, true}) {}

  bool start() {
    // A started process isn't enough: every helper below clicks in the main window, so start only
    // succeeds once the Library nav exists, within 90 s.
    return host.start() && host.wait_until("main", "return !!document.querySelector('nav[aria-label=\"Library\"]')", 90s);
  }
  Json js(const std::string& script, std::chrono::milliseconds timeout = 60s, const std::string& window = "main") {
    // A failed evaluation is a non-fatal EXPECT failure that prints the host's output, and r.value
    // is still returned, so callers check the Json's type before reading it.
    auto r = host.eval(window, script, timeout);
    EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
    return r.value;
  }
  bool wait(const std::string& condition, std::chrono::milliseconds timeout = 60s) {
    // The `!!(...)` wrapper makes any truthy value count, such as an element or a nonzero
    // videoWidth. Only the main window is polled.
    return host.wait_until("main", "return !!(" + condition + ")", timeout);
  }
  // Clicks the first element matching the selector whose text contains `text`.
  bool click(const std::string& selector, const std::string& text = "") {
    // `includes('')` is true, so with no text the first element matching the selector is clicked.
    // Comparing with `== true` turns a failed evaluation into false.
    return js("const el = [...document.querySelectorAll(" + quoted(selector) + ")].find((e) => e.textContent.includes(" +
              quoted(text) + ")); if (!el) return false; el.click(); return true;") == true;
  }
  std::string state() {
    // Only for failure messages: missing elements show as '-', and all alert texts are joined with
    // ' | '.
    Json v = js("return 'status: ' + (document.querySelector('[data-testid=\"recorder-status\"]')?.textContent ?? '-') + "
                "'; error: ' + (document.querySelector('[data-testid=\"recorder-error\"]')?.textContent ?? '-') + "
                "'; alerts: ' + [...document.querySelectorAll('sl-alert')].map((a) => a.textContent.trim()).join(' | ')");
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  std::string error() {
    // An absent error element gives "", which is what the `ASSERT_EQ(app.error(), "")` checks rely
    // on.
    Json e = js("return document.querySelector('[data-testid=\"recorder-error\"]')?.textContent?.trim() ?? ''");
    return e.is_string() ? e.get<std::string>() : "";
  }
  // The recording ways of the library's media sections.
  bool open_way(const std::string& section, const std::string& label) {
    // Only "video" maps to the Add video button; any other section uses Add audio. Each step waits
    // for the one before it, and the first failed step returns false: open the menu, wait for the
    // item, click it, wait for recording mode.
    std::string add = section == "video" ? "Add video" : "Add audio";
    if (!click("[data-section=\"" + section + "\"] button[aria-label=\"" + add + "\"]")) return false;
    if (!wait("[...document.querySelectorAll('[role=\"menuitem\"]')].some((e) => e.textContent.includes(" + quoted(label) + "))"))
      return false;
    return click("[role=\"menuitem\"]", label) && wait("document.querySelector('[data-testid=\"recording-mode\"]')");
  }
  // Notes in the page when the countdown's overlay goes and when Stop is pressed.
  void watch_times() {
    // Must run before Record is pressed, or the countdown's appearance is missed. countdownEnd is
    // set once, at the first mutation after the countdown was seen to disappear. The click
    // listener is registered for the capture phase, so Stop's time is noted before the button's
    // own handlers run. Both times use performance.now, the same clock as the recorder's
    // performance marks.
    js(R"JS(
      const t = (window.__e2eTimes = { countdownEnd: null, stop: null });
      let shown = false;
      new MutationObserver(() => {
        const on = !!document.querySelector('[data-testid="countdown"]');
        if (shown && !on && t.countdownEnd === null) t.countdownEnd = performance.now();
        shown ||= on;
      }).observe(document.body, { childList: true, subtree: true });
      document.addEventListener('click', (e) => {
        if (e.target.closest?.('button.stop')) t.stop = performance.now();
      }, true);
      return true;
    )JS");
  }
  // Follows the media time of a source's preview, frame by frame, on the page's clock.
  void watch_source(const std::string& selector) {
    // requestVideoFrameCallback fires once per registration, so the callback registers itself
    // again on every frame. Each frame adds a pair [page time, media time]. A false return isn't
    // checked by callers; `source` in recorded() then stays -1.
    js("const v = document.querySelector(" + quoted(selector) + "); const seen = (window.__e2eSource = []); "
       "if (!v?.requestVideoFrameCallback) return false; "
       "const on = (now, meta) => { seen.push([now, meta.mediaTime]); v.requestVideoFrameCallback(on); }; "
       "v.requestVideoFrameCallback(on); return true;");
  }
  // What a recording should hold, from the marks the recorder leaves where it acts: the page's
  // time from what it counts from (the countdown's end) to Stop, and where those fall in the
  // media its engine delivered. Mock devices on a loaded machine deliver slower than real time,
  // and a recording can't hold more than they delivered; the source's preview tells whether
  // they kept time.
  struct Clock {
    // A value of -1 means the mark or the frames it needs were missing. devices_kept_time needs
    // the preview's media time to cover 97% of the wall time. For example, with a wall time of 30
    // s the source must be at least 29.1 s.
    double wall = -1, media = -1, source = -1;
    bool devices_kept_time() const { return source > 0 && source >= 0.97 * wall; }
  };
  Clock recorded() {
    // The last entry of each mark is taken, so the second recording of a page reads its own marks.
    // shown() interpolates the preview's media time at page time t between the frames on either
    // side. For example, frames [1000 ms, 2.000 s] and [1033 ms, 2.033 s] at t = 1016.5 give
    // 2.0165 s. It returns null when no frame comes before t, or none at or after it. Wall time
    // converts milliseconds to seconds; the media difference is used as is, since it is compared
    // with file durations in seconds.
    Json v = js(R"JS(
      const last = (n) => performance.getEntriesByName(n).at(-1) ?? null;
      const from = last('recording-from')?.startTime, stop = last('recording-stop')?.startTime;
      const media = last('recording-media')?.detail;
      const seen = window.__e2eSource ?? [];
      const shown = (t) => {
        const i = seen.findIndex(([now]) => now >= t);
        if (i <= 0) return null;
        const [t0, m0] = seen[i - 1], [t1, m1] = seen[i];
        return m0 + ((m1 - m0) * (t - t0)) / (t1 - t0);
      };
      const a = shown(from), b = shown(stop);
      return {
        wall: from === undefined || stop === undefined ? -1 : (stop - from) / 1000,
        media: media?.from == null || media?.stop == null ? -1 : media.stop - media.from,
        source: a === null || b === null ? -1 : b - a,
      };
    )JS");
    Clock c;
    // Without an object every field stays -1. The script fills all three fields with numbers, -1
    // where something is missing.
    if (!v.is_object()) return c;
    c.wall = v["wall"].get<double>();
    c.media = v["media"].get<double>();
    c.source = v["source"].get<double>();
    return c;
  }
  // Waits until the recorder's clock shows at least `clock` (m:ss), or an error. At least, not
  // exactly: a loaded machine's polls may miss the second it shows.
  bool recorded_for(const std::string& clock, std::chrono::milliseconds timeout = 120s) {
    // The m:ss target is turned into seconds in C++, for example "0:30" to 30 and "1:05" to 65.
    // The regex reads the m:ss at the end of the status text. An error element also ends the wait,
    // so callers follow this with an error() check.
    return wait("((m) => m && +m[1] * 60 + +m[2] >= " + std::to_string(std::stoi(clock.substr(0, clock.find(':'))) * 60 +
                                                        std::stoi(clock.substr(clock.find(':') + 1))) +
                    ")(/(\\d+):(\\d\\d)$/.exec(document.querySelector('[data-testid=\"recorder-status\"]')?.textContent ?? '')) || "
                    "document.querySelector('[data-testid=\"recorder-error\"]')",
                timeout);
  }
  bool record_until(const std::string& clock, std::chrono::milliseconds timeout = 120s) {
    // `:not([disabled])` keeps the click from landing on a Record button that isn't ready yet.
    return click("button.record:not([disabled])") && recorded_for(clock, timeout);
  }
  // Stops and answers the saved notice once recording mode has closed.
  std::string stop_and_save() {
    // Returns the notice text or a short reason. When the wait ends on an error instead of a
    // notice, the result is "". The last 'Saved to' alert is taken, since earlier ones may still
    // be showing.
    if (!click("button.stop:not([disabled])")) return "no Stop button";
    if (!wait("[...document.querySelectorAll('sl-alert')].some((a) => a.textContent.includes('Saved to')) || "
              "document.querySelector('[data-testid=\"recorder-error\"]')",
              120s))
      return "no saved notice";
    Json notice = js("return [...document.querySelectorAll('sl-alert')].map((a) => a.textContent.trim()).filter((t) => t.startsWith('Saved to')).at(-1) ?? ''");
    return notice.is_string() ? notice.get<std::string>() : "";
  }
  std::vector<std::string> files(const std::string& folder) {
    // Only entries of kind 'file' are kept, by name. The take test expects this to be empty while
    // listNames shows two hidden `.Take` files.
    Json names = js("const s = await window.quorvelServices(); return (await s.library().list(" + quoted(folder) +
                    ")).filter((e) => e.kind === 'file').map((e) => e.name);");
    return names.is_array() ? names.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  fs::path disk(const std::string& path) {
    // Maps a library path to the real file for ffprobe. A non-string result gives an empty path.
    Json p = js("const s = await window.quorvelServices(); return await s.diskPath(" + quoted(path) + ");");
    return p.is_string() ? fs::path(p.get<std::string>()) : fs::path();
  }
  void settings(const std::string& json) {
    // `json` is pasted in as a JavaScript object literal, so unquoted keys work. The library store
    // must be ready before settings are set.
    js("const s = await window.quorvelServices(); await s.libraryStore.ready(); s.setSettings(" + json + "); return true;");
  }
};

// regex_match must match the whole name, not just a part of it. Names keep the order the library
// listed them in.
std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto& n : names)
    if (std::regex_match(n, re)) out.push_back(n);
  return out;
}

// The checks every recorded video shares: H.264 (and AAC), clean frames at 30 a second over
// the video's duration.
void expect_clean_video(const MediaFacts& f, bool audio) {
  // The frame count must be within 1% of 30 frames a second. For example, a 6 s video needs 180 ±
  // 1.8 frames.
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.video_codec, "h264");
  EXPECT_EQ(f.audio_codec, audio ? "aac" : "");
  EXPECT_EQ(f.decode_errors, "");
  EXPECT_NEAR(static_cast<double>(f.video_frames), 30 * f.video_duration, 0.01 * 30 * f.video_duration)
      << f.video_frames << " frames over " << f.video_duration << " s";
}

// The file holds what the devices delivered from the countdown's end to Stop, no more and no
// less; where they kept real time, that is the time between the two.
void expect_recorded_time(const MediaFacts& f, const App::Clock& c) {
  // This ASSERT only leaves the helper, not the test. The file must match what was delivered
  // within 0.5 s, and the delivered time may not exceed the wall time by more than 0.5 s. For
  // example, with wall 30.2 s and source 29.5 s, 29.5 ≥ 29.29, so the duration is also held to
  // 30.2 s.
  ASSERT_GT(c.media, 0) << "no media times marked";
  EXPECT_NEAR(f.duration, c.media, 0.5);
  EXPECT_LE(c.media, c.wall + 0.5);
  if (c.devices_kept_time())
    EXPECT_NEAR(f.duration, c.wall, 0.5);
  else
    std::cerr << "The mock devices fell behind real time (shown " << c.source << " s of " << c.wall
              << " s): the recording is checked against what they delivered (" << c.media << " s).\n";
}

}  // namespace

TEST(RecorderE2E, RecordsCameraWhileReadingFromThePrompterWindow) {
  Folder home("recorder-e2e-home-");
  App app(home.path);
  ASSERT_TRUE(app.start()) << app.host.output();
  // The script is written and `changed()` awaited before the picker opens, so the picker lists it.
  // The 720p camera setting is what the 1280 × 720 check later relies on.
  app.js(R"JS(
    const s = await window.quorvelServices();
    await s.libraryStore.ready();
    await s.library().mkdir('Scripts');
    await s.library().writeText('Scripts/Talk.md', '# Talk\n\nGood morning. Today we look at how the prompter follows a voice.\n');
    await s.libraryStore.changed();
    s.setSettings({ countdownSeconds: 3, prompterWindow: true, prompterOnTop: true, cameraResolution: '720p', cameraFps: 30 });
    return true;
  )JS");
  ASSERT_TRUE(app.open_way("video", "New camera recording"));
  // The setup bar's script choice opens the library's picker.
  ASSERT_TRUE(app.click("[data-testid=\"recording-script\"]"));
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"item-picker\"] [data-path=\"Scripts/Talk.md\"]')"));
  // The picker takes a double-click as the choice; this bubbling synthetic dblclick plays the
  // user's part.
  app.js(R"JS(
    document.querySelector('[data-testid="item-picker"] [data-path="Scripts/Talk.md"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    return true;
  )JS");
  // The prompter window opens once a script is chosen, because prompterWindow is set.
  ASSERT_TRUE(app.host.wait_window("prompter", true, 60s)) << app.host.output();
  // A nonzero videoWidth means camera frames have reached the preview, so Record has something to
  // capture.
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"camera-preview\"]')?.videoWidth")) << app.error();

  // Both watchers go in before Record, so the countdown's start and the source's early frames are
  // seen.
  app.watch_times();
  app.watch_source("[data-testid=\"camera-preview\"]");
  ASSERT_TRUE(app.click("button.record:not([disabled])"));
  // The prompter window counts down with the main window, then follows the recording.
  EXPECT_TRUE(app.host.wait_until("prompter", "return !!document.querySelector('[data-testid=\"countdown\"]')", 20s));
  ASSERT_TRUE(app.recorded_for("0:30"));
  ASSERT_EQ(app.error(), "");
  // By 0:30 the prompter must have left its countdown and be following the recording.
  EXPECT_TRUE(app.host.wait_until("prompter", "return !document.querySelector('[data-testid=\"countdown\"]')", 5s));
  std::string notice = app.stop_and_save();
  ASSERT_EQ(app.error(), "");
  Json times = app.js("return window.__e2eTimes");
  ASSERT_TRUE(times["countdownEnd"].is_number() && times["stop"].is_number()) << times.dump();
  // The seconds a user saw, from the countdown's end to the Stop click, on the page clock.
  double seen = (times["stop"].get<double>() - times["countdownEnd"].get<double>()) / 1000;
  App::Clock recorded = app.recorded();
  // The app's marks agree with what a user saw: the countdown ending and Stop pressed.
  EXPECT_NEAR(recorded.wall, seen, 1.0);

  // Only names of the form "Recording YYYY-MM-DD HH-MM-SS.mp4" count, so any other file in the
  // folder is ignored.
  auto names = matching(app.files("Recordings/Video"), R"(Recording \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mp4)");
  ASSERT_EQ(names.size(), 1u);
  // The notice names the file without its 4-character ".mp4" and uses "›" between folder and name.
  EXPECT_EQ(notice, "Saved to Video › " + names[0].substr(0, names[0].size() - 4) + ".");
  MediaFacts f = probe_media(app.disk("Recordings/Video/" + names[0]));
  expect_clean_video(f, true);
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.height, 720);
  expect_recorded_time(f, recorded);
}

TEST(RecorderE2E, RecordsTheEntireScreenAndARegionAtItsEvenSize) {
  Folder home("recorder-e2e-home-");
  App app(home.path);
  ASSERT_TRUE(app.start()) << app.host.output();
  // The 3-second countdown covers the first recording; the region recording below sets it to 0.
  app.settings("{ countdownSeconds: 3 }");

  ASSERT_TRUE(app.open_way("video", "New screen recording"));
  // The click goes to the first button in the screen recorder whose text contains "Entire screen".
  ASSERT_TRUE(app.click("[data-testid=\"screen-recorder\"] button", "Entire screen"));
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"screen-preview\"]')?.videoWidth")) << app.error();
  app.watch_source("[data-testid=\"screen-preview\"]");
  ASSERT_TRUE(app.record_until("0:06")) << app.state();
  ASSERT_EQ(app.error(), "");
  app.stop_and_save();
  App::Clock recorded = app.recorded();
  // A sanity floor: once the clock has reached 0:06, page time from the countdown's end to Stop
  // must pass 5 s.
  ASSERT_GT(recorded.wall, 5.0);
  auto screens = matching(app.files("Recordings/Video"), R"(Screen \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mp4)");
  ASSERT_EQ(screens.size(), 1u);
  MediaFacts whole = probe_media(app.disk("Recordings/Video/" + screens[0]));
  expect_clean_video(whole, true);  // the microphone box is on by default
  // The mock screen's full size.
  EXPECT_EQ(whole.width, 1920);
  EXPECT_EQ(whole.height, 1080);
  expect_recorded_time(whole, recorded);

  // A region picked with the keyboard: the centred half, then widened by 0.02.
  ASSERT_TRUE(app.open_way("video", "New screen recording"));
  app.settings("{ countdownSeconds: 0 }");
  ASSERT_TRUE(app.click("[data-testid=\"screen-recorder\"] button", "Region"));
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"screen-preview\"]')?.videoWidth")) << app.error();
  // The returned aria-valuetext isn't checked; the size is read from the source-meta text below
  // instead.
  app.js(R"JS(
    const picker = document.querySelector('[data-testid="region-picker"]');
    picker.focus();
    const key = (k, o = {}) => picker.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...o }));
    key('ArrowUp');
    key('ArrowRight', { altKey: true });
    return picker.getAttribute('aria-valuetext');
  )JS");
  Json meta = app.js("return document.querySelector('[data-testid=\"source-meta\"]').textContent");
  std::smatch m;
  std::string text = meta.get<std::string>();
  // The multiplication sign "×" separates width and height in the meta text.
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(region (\d+)×(\d+))"))) << text;
  int rw = std::stoi(m[1]), rh = std::stoi(m[2]);
  EXPECT_EQ(rw, 998);  // even(0.52 × 1920 = 998.4)
  // Half of 1080 is 540, already even.
  EXPECT_EQ(rh, 540);
  ASSERT_TRUE(app.record_until("0:04")) << app.state();
  ASSERT_EQ(app.error(), "");
  app.stop_and_save();
  // The optional " (n)" allows for both recordings being named in the same second.
  auto after = matching(app.files("Recordings/Video"), R"(Screen \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \(\d\))?\.mp4)");
  ASSERT_EQ(after.size(), 2u);
  // The region file is whichever name isn't the first screen recording's.
  std::string region_file = after[0] == screens[0] ? after[1] : after[0];
  MediaFacts region = probe_media(app.disk("Recordings/Video/" + region_file));
  expect_clean_video(region, true);
  EXPECT_EQ(region.width, rw);
  EXPECT_EQ(region.height, rh);
}

TEST(RecorderE2E, ShowsTheCameraBesideTheScreenInItsCornerAndInAWindowOfItsOwn) {
  Folder home("recorder-e2e-home-");
  App app(home.path);
  ASSERT_TRUE(app.start()) << app.host.output();
  // Camera hidden, bubble off and bottom-right, so the first check sees no corner camera and the
  // later change to top-left is visible.
  app.settings("{ countdownSeconds: 0, showCamera: false, cameraBubble: false, cameraCorner: 'bottom-right' }");
  ASSERT_TRUE(app.open_way("video", "New screen and camera recording"));
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"camera-options\"]')"));
  EXPECT_EQ(app.js("return !!document.querySelector('[data-testid=\"screen-recorder\"] [data-testid=\"corner-camera\"]')"), false);

  // "Show camera" opens the camera over the preview, in the corner chosen.
  ASSERT_TRUE(app.click("[data-testid=\"show-camera\"]"));
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"screen-recorder\"] [data-testid=\"corner-camera\"]')?.videoWidth")) << app.error();
  // Setting `value` fires no event on its own, so a bubbling change event is sent for the page to
  // react to.
  app.js(R"JS(
    const select = document.querySelector('[data-testid="camera-corner"]');
    select.value = 'top-left';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  )JS");
  EXPECT_TRUE(app.wait("document.querySelector('[data-testid=\"screen-recorder\"] [data-testid=\"corner-camera\"]').classList.contains('top-left')"));
  // The corner picked is also kept in the app's settings.
  EXPECT_EQ(app.js("const s = await window.quorvelServices(); return s.appSettings.cameraCorner"), "top-left");

  // "Camera over other apps" is offered where the window manager keeps windows above others.
  Json above = app.js("const s = await window.quorvelServices(); return await s.bubbleAllowed()");
  // Waits for the option when bubbleAllowed is true, and for its absence otherwise.
  EXPECT_TRUE(app.wait(std::string(above == true ? "" : "!") + "document.querySelector('[data-testid=\"camera-bubble-option\"]')"));

  // The bubble: a window of its own, showing the camera, kept above, gone when closed.
  app.js("const s = await window.quorvelServices(); await s.openCameraBubble('top-left'); return true;");
  ASSERT_TRUE(app.host.wait_window("camera", true, 60s)) << app.host.output();
  EXPECT_TRUE(app.host.wait_until("camera", "return !!document.querySelector('[data-testid=\"camera-bubble\"] [data-testid=\"corner-camera\"]')?.videoWidth", 60s))
      << app.host.output();
  app.js("const s = await window.quorvelServices(); await s.closeCameraBubble(); return true;");
  bool gone = false;
  // Polls up to 200 × 100 ms = 20 s. The assignment in the condition ends the loop as soon as the
  // window is gone.
  for (int i = 0; i < 200 && !(gone = !app.host.has_window("camera")); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(gone);
}

TEST(RecorderE2E, RecordsTheMicrophoneAlone) {
  Folder home("recorder-e2e-home-");
  App app(home.path);
  ASSERT_TRUE(app.start()) << app.host.output();
  app.settings("{ countdownSeconds: 0 }");
  // "audio" selects the Add audio button in open_way.
  ASSERT_TRUE(app.open_way("audio", "New audio recording"));
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"camera-recorder\"]')?.textContent.includes('Microphone only')"));
  ASSERT_TRUE(app.record_until("0:04")) << app.state();
  ASSERT_EQ(app.error(), "");
  app.stop_and_save();
  // Any of these extensions is accepted, but the codec must be AAC with no video.
  auto names = matching(app.files("Recordings/Audio"), R"(Audio \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(m4a|mp4|webm))");
  ASSERT_EQ(names.size(), 1u);
  MediaFacts f = probe_media(app.disk("Recordings/Audio/" + names[0]));
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.video_codec, "");
  EXPECT_EQ(f.audio_codec, "aac");
  EXPECT_EQ(f.decode_errors, "");
  // A clock of 0:04 means more than 3 s was recorded.
  EXPECT_GT(f.duration, 3.0);
}

TEST(RecorderE2E, KillingTheAppMidRecordingLeavesAPlayableFileAtTheNextStart) {
  Folder home("recorder-e2e-home-");
  // Declared outside the inner scope so both outlive the first App and are checked after the
  // restart.
  fs::path file;
  double written_secs = 0;
  {
    App app(home.path);
    ASSERT_TRUE(app.start()) << app.host.output();
    app.settings("{ countdownSeconds: 0 }");
    ASSERT_TRUE(app.open_way("video", "New camera recording"));
    ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"camera-preview\"]')?.videoWidth")) << app.error();
    ASSERT_TRUE(app.record_until("0:06")) << app.state();
    ASSERT_EQ(app.error(), "");
    auto names = matching(app.files("Recordings/Video"), R"(Recording .*\.mp4)");
    ASSERT_EQ(names.size(), 1u);
    file = app.disk("Recordings/Video/" + names[0]);
    // What is on disk now is whole fragments only; the kill comes after them.
    Ran before = run_program({"ffprobe", "-v", "error", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                              "-select_streams", "v", file.string()});
    // A line that doesn't parse as a number sets failbit and ends the loop.
    for (std::istringstream in(before.out); in;) {
      double t = 0;
      if (in >> t) written_secs = std::max(written_secs, t);
    }
    ASSERT_GT(written_secs, 1.0);
    // SIGKILL gives the app no chance to finish the file; recovery is left to the next start.
    kill(app.host.pid(), SIGKILL);
    // The process must be gone before a second App opens the same home.
    ASSERT_TRUE(app.host.wait_exit(30s));
  }
  App again(home.path);
  ASSERT_TRUE(again.start()) << again.host.output();
  // Recovery finalises the file and takes it off the pending list.
  ASSERT_TRUE(again.host.wait_until("main", "return !localStorage.getItem('recordings.pending')", 120s)) << again.host.output();
  MediaFacts f = probe_media(file);
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.video_codec, "h264");
  EXPECT_EQ(f.decode_errors, "");
  // Recovery may not drop any of the video that was already on disk before the kill.
  EXPECT_GE(f.duration, written_secs);
  // No working file with ".finalizing" in its name may be left beside the recording.
  for (auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".finalizing"), std::string::npos) << e.path();
}

TEST(RecorderE2E, RefusesToStartOnASmallDiskAndStopsWhenItFillsUp) {
  // If the disk can't be mounted, the test is skipped, not failed.
  SmallDisk disk(1100 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << disk.problem();
  Folder home("recorder-e2e-home-");
  {
    // The inner scope makes the App exit before `disk` is destroyed at the end of the test.
    App app(home.path, {{"XDG_DATA_HOME", disk.path().string()}});
    ASSERT_TRUE(app.start()) << app.host.output();
    app.settings("{ countdownSeconds: 0 }");
    ASSERT_TRUE(app.open_way("video", "New camera recording"));
    ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"camera-preview\"]')?.videoWidth")) << app.error();

    // 900 MiB is below the 1.0 GB the error says recording needs.
    ASSERT_TRUE(disk.leave_free(900 * kMiB));
    ASSERT_TRUE(app.click("button.record:not([disabled])"));
    ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"recorder-error\"]')"));
    EXPECT_EQ(app.error(), "Not enough free space to record. Recording needs 1.0 GB, and only 900 MB is left.");
    // A refused start must leave no recording file behind.
    EXPECT_TRUE(matching(app.files("Recordings/Video"), R"(Recording .*)").empty());

    // Room again to start; then the disk fills up while recording.
    fs::remove(disk.path() / ".filler1");
    ASSERT_TRUE(app.record_until("0:02")) << app.state();
    // Shrinks free space while the recording runs, which must stop it.
    ASSERT_TRUE(disk.leave_free(400 * kMiB));
    ASSERT_TRUE(app.wait("[...document.querySelectorAll('sl-alert')].some((a) => a.textContent.includes('Recording stopped and saved because only'))", 60s))
        << disk.free_bytes() << " bytes free; alerts: "
        << app.js("return [...document.querySelectorAll('sl-alert')].map((a) => a.textContent.trim()).join(' | ') + ' status: ' + "
                  "(document.querySelector('[data-testid=\"recorder-status\"]')?.textContent ?? '')");
    Json warning = app.js("return [...document.querySelectorAll('sl-alert')].map((a) => a.textContent.trim()).find((t) => t.includes('Recording stopped')) ?? ''");
    // Accepts 390 to 409 MB in the message.
    EXPECT_TRUE(std::regex_match(warning.get<std::string>(), std::regex(R"(Recording stopped and saved because only (39\d|40\d) MB of disk space is left\.)")))
        << warning;
    // After the automatic stop, no enabled Stop button remains.
    ASSERT_TRUE(app.wait("!document.querySelector('button.stop:not([disabled])')", 60s));
    auto names = matching(app.files("Recordings/Video"), R"(Recording .*\.mp4)");
    ASSERT_EQ(names.size(), 1u);
    MediaFacts f = probe_media(app.disk("Recordings/Video/" + names[0]));
    EXPECT_EQ(f.video_codec, "h264");
    EXPECT_EQ(f.decode_errors, "");
    // Exits the app before leaving the scope, so the disk is no longer used when it goes.
    app.host.terminate();
    app.host.wait_exit(30s);
  }
}

// Opens the screen and camera recorder on the entire screen and records until the clock shows `clock`.
static bool record_take_until(App& app, const std::string& clock) {
  // Each step runs only if the one before it succeeded, in the order a user would take.
  return app.open_way("video", "New screen and camera recording") &&
         app.click("[data-testid=\"screen-recorder\"] button", "Entire screen") &&
         app.wait("document.querySelector('[data-testid=\"screen-preview\"]')?.videoWidth") && app.record_until(clock);
}

// A take: the screen and the camera recorded together, hidden while they record, finished as
// one video combined by the FFmpeg sidecar.
TEST(TakeE2E, ScreenAndCameraEndAsOneCombinedVideo) {
  Folder home("take-e2e-home-");
  App app(home.path);
  ASSERT_TRUE(app.start()) << app.host.output();
  // Keep the combined video, camera in the bottom-right corner at medium size.
  app.settings("{ countdownSeconds: 0, takeKeep: 'combined', takeLayout: 'corner-br', takeCameraSize: 'medium' }");
  ASSERT_TRUE(record_take_until(app, "0:06")) << app.state();
  ASSERT_EQ(app.error(), "");
  // listNames includes dot names. Two hidden `.Take` files are expected while recording, one for
  // the screen and one for the camera.
  Json hidden = app.js("const s = await window.quorvelServices(); return (await s.library().listNames('Recordings/Video')).filter((n) => /^\\.Take .*\\.mp4$/.test(n)).length;");
  EXPECT_EQ(hidden, 2);
  EXPECT_TRUE(app.files("Recordings/Video").empty());
  ASSERT_TRUE(app.click("button.stop:not([disabled])"));
  // The finish panel, or an error, appears once recording has stopped.
  ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"take-finish\"]') || document.querySelector('[data-testid=\"recorder-error\"]')", 120s))
      << app.state();
  ASSERT_EQ(app.error(), "");
  ASSERT_TRUE(app.click("[data-testid=\"take-save\"]"));
  // Up to 300 s is allowed for the sidecar to combine the two files.
  ASSERT_TRUE(app.wait("[...document.querySelectorAll('sl-alert')].some((a) => a.textContent.includes('Saved to')) || "
                       "document.querySelector('[data-testid=\"take-error\"]')",
                       300s))
      << app.state();
  Json err = app.js("return document.querySelector('[data-testid=\"take-error\"]')?.textContent ?? ''");
  ASSERT_EQ(err, "");
  auto names = app.files("Recordings/Video");
  auto takes = matching(names, R"(Take \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mp4)");
  ASSERT_EQ(takes.size(), 1u) << names.size();
  // The hidden screen and camera files must not remain visible beside the combined take.
  EXPECT_EQ(names.size(), 1u);
  MediaFacts f = probe_media(app.disk("Recordings/Video/" + takes[0]));
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.video_codec, "h264");
  EXPECT_EQ(f.audio_codec, "aac");
  EXPECT_EQ(f.decode_errors, "");
  // The mock screen is 1920 × 1080: the canvas of a corner layout.
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.height, 1080);
  EXPECT_GT(f.duration, 4.0);
  // A cleared key reads back as null, which is an empty Json.
  EXPECT_EQ(app.js("return localStorage.getItem('takes.pending')"), Json());
}

TEST(TakeE2E, KillingTheAppBeforeTheTakeIsSavedShowsBothFilesAtTheNextStart) {
  Folder home("take-e2e-home-");
  {
    App app(home.path);
    ASSERT_TRUE(app.start()) << app.host.output();
    app.settings("{ countdownSeconds: 0 }");
    ASSERT_TRUE(record_take_until(app, "0:04")) << app.state();
    ASSERT_TRUE(app.click("button.stop:not([disabled])"));
    ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"take-finish\"]')", 120s)) << app.state();
    // Nothing is visible in the library until the take is saved.
    EXPECT_TRUE(app.files("Recordings/Video").empty());
    kill(app.host.pid(), SIGKILL);
    ASSERT_TRUE(app.host.wait_exit(30s));
  }
  App again(home.path);
  ASSERT_TRUE(again.start()) << again.host.output();
  // The pending-takes key going away shows that recovery finished.
  ASSERT_TRUE(again.host.wait_until("main", "return !localStorage.getItem('takes.pending')", 120s)) << again.host.output();
  auto names = again.files("Recordings/Video");
  // Without a save, recovery keeps the screen and camera recordings as two separate visible files.
  EXPECT_EQ(matching(names, R"(Take .* - Screen\.mp4)").size(), 1u);
  EXPECT_EQ(matching(names, R"(Take .* - Camera\.mp4)").size(), 1u);
  Json hidden = again.js("const s = await window.quorvelServices(); return (await s.library().listNames('Recordings/Video')).filter((n) => n.startsWith('.')).length;");
  // Recovery leaves no dot files in the folder.
  EXPECT_EQ(hidden, 0);
}
