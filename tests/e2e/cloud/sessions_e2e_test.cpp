// The desktop app hosts a device session: the real application, signed in to the stand-in,
// opens a room from its prompter, and Debian's Chromium joins through the dialog's link as a
// remote and a prompter (the stand-in serves the built web app, as the service does). The
// desktop app has no WebRTC and plays no cloud feed on Linux, so a camera can't be chosen.
#include <gtest/gtest.h>

#include "folder.h"
#include "host_driver.h"
#include "standin.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Page helpers, in the app and in the joined pages alike.
const std::string kHelpers = std::string(kStandInHelpers) + R"JS(
window.word = () => Number(document.querySelector('.current')?.getAttribute('data-i') ?? -1);
window.playing = () => document.querySelector('[data-testid="prompter-play"]')?.getAttribute('aria-label') === 'Pause';
window.text = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? '';
window.press = (selector) => { const e = document.querySelector(selector); if (!e || e.disabled) return false; e.click(); return true; };
return true;
)JS";

// The signed-in app mounts its prompter over an in-memory script in timed mode and opens
// "Use another device".
constexpr const char* kHost = R"JS(
const s = await svc();
await control('cloud/account', { email: 'ada@example.org', password: 'long password', name: 'Ada' });
await s.accountStore.signIn('ada@example.org', 'long password');
s.prompter.useDrivenRecognizer();
s.prompter.updatePrompterSettings({ mode: 'timed', wpm: 60, scriptPath: null });
const holder = document.createElement('div');
holder.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:10';
document.body.append(holder);
window.__screen = s.prompter.mountPrompterScreen(holder, {
  'Scripts/Talk.txt': 'One two three four five.\n\nSix seven eight nine ten.\n\nEleven twelve thirteen.',
});
return s.accountStore.status;
)JS";

constexpr const char* kJoinLink =
    "const l = document.querySelector('[data-testid=\"session-join-link\"]'); return l && /\\/j\\/[A-Za-z0-9_-]{16,}$/.test(l.value) ? l.value : null;";

HostProcess::Options app_options(const StandIn& service) {
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.env["QUORVEL_TEST_SERVICE_URL"] = service.url();
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) o.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  return o;
}

HostProcess::Options chromium_options() {
  HostProcess::Options o;
  o.executable = NODE_EXE;
  o.args = {CHROMIUM_PAGES, WEB_DIR};
  return o;
}

Json run(HostProcess& p, const std::string& window, const std::string& script, std::chrono::milliseconds timeout = 60s) {
  auto r = p.eval(window, script, timeout);
  EXPECT_TRUE(r.ok) << window << ": " << r.error << "\n" << p.output();
  return r.value;
}

std::string quoted(const std::string& s) { return Json(s).dump(); }

// Opens the join link in a page of its own; checks the chooser's camera button and picks `role`.
void join(HostProcess& browser, const std::string& name, const std::string& link, const std::string& role) {
  ASSERT_TRUE(run(browser, "browser", "return await open(" + quoted(name) + ", " + quoted(link) + ");").is_boolean());
  ASSERT_TRUE(browser.eval(name, kHelpers).ok);
  ASSERT_TRUE(browser.wait_until(name, "return !!document.querySelector('[data-testid=\"role-chooser\"]') && "
                                       "!document.querySelector('[data-testid=\"join-notice\"]');", 60s))
      << browser.output();
  EXPECT_EQ(run(browser, name, "return document.querySelector('[data-testid=\"role-camera\"]').disabled;"), true);
  EXPECT_NE(run(browser, name, "return text('role-camera');").get<std::string>().find("The other device can't receive camera video."),
            std::string::npos);
  ASSERT_EQ(run(browser, name, "return press('[data-testid=\"role-" + role + "\"]');"), true);
}

}  // namespace

TEST(CloudSessions, ChromiumDevicesJoinTheDesktopAppAsRemoteAndPrompterAndComeBackAfterItsSocketDrops) {
  StandIn service(NODE_EXE, STANDIN_SCRIPT, {"--root", WEB_DIST});
  ASSERT_TRUE(service.start()) << service.output();
  HostProcess app(app_options(service));
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s))
      << app.output();
  ASSERT_TRUE(app.eval("main", kHelpers).ok) << app.output();
  ASSERT_EQ(run(app, "main", kHost), "signedIn") << app.output();
  ASSERT_TRUE(app.wait_until("main", "return !!document.querySelector('[data-i=\"0\"]');", 30s)) << app.output();
  // The desktop app on Linux takes no camera, by either link.
  EXPECT_EQ(run(app, "main", "const h = (await svc()).sessionHost(); return [h.takesCameras, typeof RTCPeerConnection];"),
            Json::array({false, "undefined"}));
  ASSERT_EQ(run(app, "main", "return press('[data-testid=\"use-another-device\"]');"), true);
  ASSERT_TRUE(app.wait_until("main", "return " + std::string("(() => {") + kJoinLink + "})() !== null;", 30s))
      << run(app, "main", "return text('session-dialog');").dump();
  const std::string link = run(app, "main", kJoinLink).get<std::string>();
  ASSERT_EQ(link.rfind(service.url() + "/j/", 0), 0u) << link;

  HostProcess browser(chromium_options());
  ASSERT_TRUE(browser.start()) << browser.output();
  join(browser, "remote", link, "remote");
  ASSERT_TRUE(browser.wait_until("remote", "return !!document.querySelector('[data-paragraph=\"2\"]');", 30s)) << browser.output();
  ASSERT_TRUE(app.wait_until("main", "return text('session-devices').includes('Remote · computer');", 30s));

  // The remote moves the app's prompter by paragraph and starts it.
  ASSERT_EQ(run(browser, "remote", "return press('[data-paragraph=\"1\"]');"), true);
  EXPECT_TRUE(app.wait_until("main", "return word() === 5;", 30s)) << run(app, "main", "return word();");
  ASSERT_EQ(run(browser, "remote", "return press('[data-testid=\"remote-start\"]');"), true);
  EXPECT_TRUE(app.wait_until("main", "return playing();", 30s));

  // A second prompter follows the app's: stopped, it shows the word the app stopped at.
  join(browser, "prompter", link, "prompter");
  ASSERT_TRUE(browser.wait_until("prompter", "return !!document.querySelector('[data-testid=\"prompter-role-screen\"] [data-i=\"12\"]');", 30s));
  ASSERT_EQ(run(browser, "remote", "return press('[data-testid=\"remote-start\"]');"), true);
  ASSERT_TRUE(app.wait_until("main", "return !playing();", 30s));
  const int stopped = run(app, "main", "return word();").get<int>();
  EXPECT_TRUE(browser.wait_until(
      "prompter",
      "return Number(document.querySelector('[data-testid=\"prompter-role-screen\"] .current')?.getAttribute('data-i') ?? -1) === " +
          std::to_string(stopped) + ";",
      30s))
      << stopped;
  EXPECT_TRUE(browser.wait_until("prompter", "return text('joined-title').includes('Prompter · Talk');", 30s));
  ASSERT_TRUE(app.wait_until("main", "return /Remote · computer[\\s\\S]*Prompter · computer/.test(text('session-devices'));", 30s));

  // The relay drops the app's socket: it comes back, and both devices are still in their roles.
  ASSERT_TRUE(run(app, "main", R"JS(
    const h = (await svc()).sessionHost();
    window.socketStates = new Set();
    window.watchSocket = setInterval(() => window.socketStates.add(h.connection), 20);
    return true;
  )JS").is_boolean());
  const std::string room = link.substr(link.rfind('/') + 1);
  run(app, "main", "await control('relay-fault', { room: " + quoted(room) + ", dropSocket: 'host' }); return true;");
  ASSERT_TRUE(app.wait_until("main", "return [...window.socketStates].some((s) => s !== 'open') && (await svc()).sessionHost().connection === 'open';", 60s))
      << run(app, "main", "return [...window.socketStates];").dump();
  EXPECT_EQ(run(app, "main", "return text('session-connection');"), "Connected");
  EXPECT_TRUE(app.wait_until("main", "return /Remote · computer[\\s\\S]*Prompter · computer/.test(text('session-devices'));", 30s));
  ASSERT_EQ(run(browser, "remote", "return press('[data-testid=\"remote-start\"]');"), true);
  EXPECT_TRUE(app.wait_until("main", "return playing();", 30s));
  EXPECT_TRUE(browser.wait_until("prompter", "return text('joined-title').includes('Prompter');", 10s));

  // Ending the session in the app ends it on both devices.
  ASSERT_EQ(run(app, "main", "clearInterval(window.watchSocket); return press('[data-testid=\"session-end\"]');"), true);
  EXPECT_TRUE(browser.wait_until("remote", "return !!document.querySelector('[data-testid=\"join-ended\"]');", 30s));
  EXPECT_TRUE(browser.wait_until("prompter", "return !!document.querySelector('[data-testid=\"join-ended\"]');", 30s));
}
