// Going live from the recorder panel of the real app under Xvfb: destinations set up in the
// go-live dialog, their keys in the Secret Service of a private session bus (never in the
// page's storage), the mock camera streamed by the native engine to a private nginx-rtmp
// while it records; a destination the server refuses and one on a closed port get their
// sentences while the first stays live; Stop ends both; the key comes back after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <thread>

#include "../../native/support/loopback.h"
#include "rtmp_server.h"
#include "folder.h"
#include "host_driver.h"
#include "media_check.h"

extern char** environ;

using namespace e2e;
namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s) { return Json(s).dump(); }
using test_support::accepts;

struct App {
  HostProcess host;
  explicit App(const fs::path& home) : host(options(home)) {}
  static HostProcess::Options options(const fs::path& home) {
    HostProcess::Options o{QUORVEL_EXE, {}, {}, home, {}, true};
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) o.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return o;
  }
  bool start() {
    return host.start() && host.wait_until("main", "return !!document.querySelector('nav[aria-label=\"Library\"]')", 90s);
  }
  Json js(const std::string& script, std::chrono::milliseconds timeout = 60s) {
    auto r = host.eval("main", script, timeout);
    EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
    return r.value;
  }
  std::string text(const std::string& script) {
    Json v = js(script);
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  bool wait(const std::string& condition, std::chrono::milliseconds timeout = 60s) {
    return host.wait_until("main", "return !!(" + condition + ")", timeout);
  }
  bool click(const std::string& selector, const std::string& has = "") {
    return js("const el = [...document.querySelectorAll(" + quoted(selector) + ")].find((e) => e.textContent.includes(" + quoted(has) +
              ")); if (!el) return false; el.click(); return true;") == true;
  }
  bool fill(const std::string& selector, const std::string& value) {
    return js("const el = document.querySelector(" + quoted(selector) + "); if (!el) return false; el.value = " + quoted(value) +
              "; el.dispatchEvent(new Event('input', { bubbles: true })); return true;") == true;
  }
  bool open_camera() {
    return click("[data-section=\"video\"] button[aria-label=\"Add video\"]") &&
           wait("[...document.querySelectorAll('[role=\"menuitem\"]')].some((e) => e.textContent.includes('New camera recording'))") &&
           click("[role=\"menuitem\"]", "New camera recording") && wait("document.querySelector('[data-testid=\"camera-preview\"]')?.videoWidth", 90s);
  }
  // Sets up a destination of "Another service" in the open dialog and selects it.
  bool add_custom(const std::string& name, const std::string& server, const std::string& key) {
    return click("[data-testid=\"golive-dialog\"] button[data-preset=\"custom\"]") && wait("document.querySelector('[data-testid=\"destination-setup\"]')") &&
           fill("[data-testid=\"destination-server\"]", server) && fill("[data-testid=\"destination-key\"]", key) &&
           fill("[data-testid=\"destination-name\"]", name) && click("[data-testid=\"destination-save\"]:not([disabled])") &&
           wait("document.querySelector('[data-testid=\"golive-dialog\"]')?.dataset.view === 'list'");
  }
  // What the recorder panel shows, for failure messages.
  std::string live_lines() {
    return text("return [document.querySelector('[data-testid=\"recorder-status\"]')?.textContent, "
                "document.querySelector('[data-testid=\"recorder-error\"]')?.textContent, "
                "...[...document.querySelectorAll('[data-testid=\"live-status\"] li')].map((l) => l.textContent)].join('\\n')");
  }
  std::string only_lines() {
    return text("return [...document.querySelectorAll('[data-testid=\"live-status\"] li')].map((l) => l.textContent).join('\\n')");
  }
  bool line(const std::string& pattern, std::chrono::milliseconds timeout = 90s) {
    return wait("[...document.querySelectorAll('[data-testid=\"live-status\"] li')].some((l) => new RegExp(" + quoted(pattern) +
                    ").test(l.textContent))",
                timeout);
  }
  // The key of a destination in the Secret Service, through the system's own tool.
  static std::string keyring_value(const std::string& id) {
    std::string cmd = "secret-tool lookup service com.quorvelworks.quorvel.stream-key account '" + id + "' 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      while (size_t n = ::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
};

const char* kStreaming = "return localStorage.getItem('streaming') ?? ''";

}  // namespace

TEST(LiveE2E, ACameraRecordingGoesLiveWithItsKeysInTheKeyringAndStopEndsBoth) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through run_with_keyring.sh";
  Folder dir("live-e2e-");
  RtmpServer nginx(dir.path / "nginx");
  ASSERT_TRUE(nginx.ready()) << "nginx didn't start";
  test_support::RefusingPort closed;
  std::string local_id;
  {
    App app(dir.path / "home");
    ASSERT_TRUE(app.start()) << app.host.output();
    app.js("const s = await window.quorvelServices(); await s.libraryStore.ready(); s.setSettings({ countdownSeconds: 3, cameraResolution: '720p', cameraFps: 30 }); return true;");
    ASSERT_TRUE(app.open_camera()) << app.host.output();

    // Three destinations through the dialog: one that takes the stream, one the server refuses,
    // one on a port nothing listens on.
    ASSERT_TRUE(app.click("[data-testid=\"go-live\"]"));
    ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"golive-dialog\"]')?.dataset.view === 'pick'"));
    ASSERT_TRUE(app.add_custom("Local", nginx.server("live"), "k1"));
    ASSERT_TRUE(app.click("[data-testid=\"golive-dialog\"] button", "Add a destination"));
    ASSERT_TRUE(app.add_custom("Local 2", nginx.server("refusing"), "k2"));
    ASSERT_TRUE(app.click("[data-testid=\"golive-dialog\"] button", "Add a destination"));
    ASSERT_TRUE(app.add_custom("Local 3", "rtmp://127.0.0.1:" + std::to_string(closed.port()) + "/live", "k3"));
    ASSERT_TRUE(app.click("[data-testid=\"golive-confirm\"]:not([disabled])"));
    ASSERT_TRUE(app.wait("document.querySelector('[data-testid=\"go-live\"]')?.textContent.trim() === 'Live on Local, Local 2, Local 3'"));

    // The keys are in the keyring, and "streaming" holds none of them.
    Json stored = Json::parse(app.text(kStreaming));
    ASSERT_EQ(stored["destinations"].size(), 3u) << stored.dump();
    local_id = stored["destinations"][0]["id"].get<std::string>();
    for (const auto& d : stored["destinations"]) EXPECT_FALSE(d.contains("key")) << d.dump();
    for (const char* key : {"k1", "k2", "k3"}) EXPECT_EQ(app.text(kStreaming).find(std::string("\"") + key + "\""), std::string::npos);
    EXPECT_EQ(App::keyring_value(local_id), "k1");

    // Every status the engine reports, kept for after the recorder panel has closed.
    app.js("const s = await window.quorvelServices(); window.__live = []; s.listenToHost('live-status', (e) => window.__live.push(e.payload)); return true;");
    ASSERT_TRUE(app.click("button.record:not([disabled])"));
    ASSERT_TRUE(app.line("^Connecting to Local…$|^Live on Local", 60s)) << app.live_lines();
    // WebKit writes the recording's sound behind its picture (10 s, more on a busy machine),
    // and the stream starts with its sound.
    ASSERT_TRUE(app.line("^Live on Local · \\d+\\.\\d Mb/s$", 180s)) << app.live_lines() << "\n" << app.text("return JSON.stringify(window.__live.slice(-1))") << "\n" << app.host.output();
    EXPECT_TRUE(app.line("^Local 2 didn't accept the stream\\. Check the stream key, and the checklist for Local 2\\.$")) << app.live_lines();
    EXPECT_TRUE(app.line("^Local 3's server refused the connection\\. Check the server URL\\.$")) << app.live_lines();
    EXPECT_TRUE(app.line("^Live on Local", 5s)) << "Local stopped with the others: " << app.live_lines();
    EXPECT_TRUE(app.wait("/(0:(0[6-9]|[1-5]\\d)|[1-9]\\d*:\\d\\d)$/.test(document.querySelector('[data-testid=\"recorder-status\"]')?.textContent ?? '')", 120s));

    // Stop ends the stream and saves the recording.
    ASSERT_TRUE(app.click("button.stop:not([disabled])"));
    EXPECT_TRUE(app.wait("[...document.querySelectorAll('sl-alert')].some((a) => a.textContent.includes('Saved to'))", 120s)) << app.host.output();
    EXPECT_TRUE(app.wait("window.__live.some((s) => s.state === 'ended')", 60s)) << app.text("return JSON.stringify(window.__live.at(-1))");
    Json last = app.js("return window.__live.at(-1)");
    std::map<std::string, std::string> states;
    for (const auto& d : last["destinations"]) states[d["id"].get<std::string>()] = d["state"].get<std::string>();
    EXPECT_EQ(last["state"], "ended") << last.dump();
    EXPECT_EQ(states[local_id], "ended") << last.dump();
    EXPECT_EQ(app.js("const s = await window.quorvelServices(); return (await s.library().list('Recordings/Video')).filter((e) => e.kind === 'file').length"), 1);

    // The stream's lines outlive the panel (which a saved recording leaves): the main window
    // shows them until they're closed.
    app.click("[data-testid=\"camera-recorder\"] button", "Cancel");
    ASSERT_TRUE(app.wait("!document.querySelector('[data-testid=\"recording-mode\"]')"));
    const std::string bar = "[...document.querySelectorAll('[data-testid=\"live-stream-bar\"] li')].map((l) => l.textContent)";
    EXPECT_TRUE(app.wait(bar + ".includes('Ended on Local.')", 10s)) << app.text("return " + bar + ".join('\\n')");
    EXPECT_TRUE(app.wait(bar + ".some((l) => l.startsWith(\"Local 2 didn't accept the stream.\"))", 10s)) << app.text("return " + bar + ".join('\\n')");
    ASSERT_TRUE(app.click("[data-testid=\"live-stream-close\"]"));
    EXPECT_TRUE(app.wait("!document.querySelector('[data-testid=\"live-stream-bar\"]')"));
    app.host.terminate();
  }
  MediaFacts sent = probe_media(nginx.recording("k1"));
  EXPECT_EQ(sent.problem, "");
  EXPECT_EQ(sent.video_codec, "h264");
  EXPECT_EQ(sent.audio_codec, "aac");
  EXPECT_EQ(sent.width, 1920);
  EXPECT_EQ(sent.height, 1080);
  EXPECT_GT(sent.duration, 3.0);
  EXPECT_FALSE(fs::exists(nginx.recording("k2")));

  // After a restart the key comes back from the keyring into the dialog.
  App again(dir.path / "home");
  ASSERT_TRUE(again.start()) << again.host.output();
  ASSERT_TRUE(again.open_camera()) << again.host.output();
  ASSERT_TRUE(again.click("[data-testid=\"go-live\"]"));
  ASSERT_TRUE(again.wait("document.querySelector('[data-testid=\"golive-dialog\"]')?.dataset.view === 'list'"));
  ASSERT_TRUE(again.click("[data-destination=\"" + local_id + "\"] button", "Checklist and key"));
  EXPECT_TRUE(again.wait("document.querySelector('[data-testid=\"destination-key\"]')?.value === 'k1'")) << again.host.output();
  EXPECT_EQ(again.text(kStreaming).find("\"k1\""), std::string::npos);
}
