// The web app's own sign-in and library sync in the real application: the test build takes the
// stand-in's free-port origin from QUORVEL_TEST_SERVICE_URL (and admits its socket), the
// session token lives in a real keyring on the wrapper's private bus, and a fake system
// browser in the test's XDG folders answers the browser sign-in.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "cloud_support.h"
#include "folder.h"
#include "host_driver.h"
#include "standin.h"
#include "stream_keys/credentials.h"

using namespace e2e;
using namespace e2e::cloud;
namespace fs = std::filesystem;

namespace {
// A system browser in the test's XDG folders: it follows the start address to the service's
// answer and starts the application again with the link the "/app-sign-in" page would open.
// With a "replay" file it hands over that saved link instead.
void install_fake_browser(const fs::path& home) {
  write_file(home / "fake-browser.sh", R"SH(#!/bin/sh
here=$(dirname "$0")
echo "$1" >> "$here/browser.log"
if [ -f "$here/replay" ]; then
  link=$(cat "$here/replay")
else
  to=$(curl -s -o /dev/null -w '%{redirect_url}' "$1")
  link="quorvel://signed-in?${to#*\?}"
  printf %s "$link" > "$here/last-link"
fi
exec env -u WEBHOST_TEST_CONTROL "$QUORVEL_APP_EXE" "$link"
)SH");
  write_file(home / "data" / "applications" / "fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=/bin/sh " + (home / "fake-browser.sh").string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_file(home / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n");
}

// Starts a browser sign-in in the page; its outcome lands in `window.outcome`.
const char* kStartBrowserSignIn = R"JS(
const s = await svc();
window.outcome = null;
s.accountStore.signInThroughBrowser('google').then(() => (window.outcome = 'in'), (e) => (window.outcome = `${e.name}: ${e.message}`));
return true;
)JS";

// Counts the deep links the page receives, so a test knows one arrived.
const char* kCountLinks = R"JS(
const s = await svc();
window.links = [];
s.hostListen('deep-link://new-url', (e) => window.links.push(e.payload));
return true;
)JS";

}  // namespace

TEST(CloudE2E, TheSystemBrowserSignsInAndAStrayOrReplayedLinkSignsNoOneIn) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through run_with_keyring.sh";
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-browser-");
  install_fake_browser(home.path);
  HostProcess app(app_options(home.path, service));
  ready(app);
  run(app, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword +
               "', name: 'Ada' }); await control('cloud/browser-user', { email: '" + kEmail + "' }); return true;");
  ASSERT_TRUE(run(app, kCountLinks).is_boolean());

  ASSERT_TRUE(run(app, kStartBrowserSignIn).is_boolean());
  ASSERT_TRUE(app.wait_until("main", "return window.outcome !== null;", 60s)) << app.output();
  EXPECT_EQ(run(app, "return window.outcome;"), "in") << read_file(home.path / "browser.log");
  EXPECT_EQ(run(app, "return (await svc()).accountStore.me?.user.email;"), kEmail);
  EXPECT_NE(read_file(home.path / "browser.log").find("/api/auth/app-sign-in/start?provider=google&challenge="), std::string::npos);
  // The session reached the keyring in its stored form.
  Json stored = run(app, "return await token();");
  EXPECT_TRUE(stored.is_string() && stored.get<std::string>().rfind(app.environment()["QUORVEL_TEST_SERVICE_URL"] + " ", 0) == 0)
      << stored.dump();

  // Signing out in the web app ends the session and takes the token out of the keyring.
  EXPECT_EQ(run(app, "const s = await svc(); await s.accountStore.signOut(); return s.accountStore.status;"), "signedOut");
  EXPECT_TRUE(run(app, "return await token();")
                  .is_null());
  EXPECT_EQ(count_requests(app, "POST", "/api/auth/sign-out"), 1);

  // The used link again, with no sign-in waiting: it arrives and does nothing.
  const std::string used = read_file(home.path / "last-link");
  ASSERT_FALSE(used.empty());
  {
    auto o = app_options(home.path, service);
    o.control = false;
    o.args = {used};
    HostProcess stray(o);
    ASSERT_TRUE(stray.start());
    EXPECT_EQ(stray.wait_exit(60s), 0) << stray.output();
  }
  ASSERT_TRUE(app.wait_until("main", "return window.links.length === 2;", 30s)) << app.output();
  EXPECT_EQ(count_requests(app, "POST", "/api/auth/app-sign-in/redeem"), 1);
  EXPECT_EQ(run(app, "return (await svc()).accountStore.status;"), "signedOut");

  // The browser hands back the used link to a new sign-in: its code was taken once already.
  write_file(home.path / "replay", used);
  ASSERT_TRUE(run(app, kStartBrowserSignIn).is_boolean());
  ASSERT_TRUE(app.wait_until("main", "return window.outcome !== null;", 60s)) << app.output();
  EXPECT_EQ(run(app, "return window.outcome;"), "CloudError: That sign-in didn't work. Try again, or use your email.");
  EXPECT_EQ(run(app, "return (await svc()).accountStore.status;"), "signedOut");
  EXPECT_TRUE(run(app, "return await token();")
                  .is_null());
}

TEST(CloudE2E, AScriptSyncsUpAndDownBetweenTwoApps) {
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home_a("cloud-e2e-a-"), home_b("cloud-e2e-b-");
  HostProcess a(app_options(home_a.path, service)), b(app_options(home_b.path, service));
  ready(a);
  ready(b);
  run(a, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword + "' }); return true;");
  sign_in_with_password(a);
  sign_in_with_password(b);

  run(a, R"JS(
    const s = await svc();
    await s.libraryStore.ready();
    await s.library().mkdir('Scripts');
    await s.library().writeText('Scripts/Rivers.md', 'Rivers run to the sea.\n');
    await s.libraryStore.changed();
    await s.syncEngine().syncNow(['Scripts/Rivers.md']);
    return s.syncEngine().error;
  )JS");
  // Each look runs the other app's sync first.
  const std::string arrived = R"JS(
    const s = await svc();
    await s.syncEngine().run();
    return (await s.library().exists('Scripts/Rivers.md')) && (await s.library().readText('Scripts/Rivers.md')) === TEXT;
  )JS";
  auto with_text = [&](const std::string& text) {
    std::string js = arrived;
    js.replace(js.find("TEXT"), 4, Json(text).dump());
    return js;
  };
  ASSERT_TRUE(b.wait_until("main", with_text("Rivers run to the sea.\n"), 60s)) << b.output();
  EXPECT_EQ(read_file(library_of(home_b.path) / "Scripts" / "Rivers.md"), "Rivers run to the sea.\n");

  run(b, R"JS(
    const s = await svc();
    await s.library().writeText('Scripts/Rivers.md', 'Rivers run to the sea, and back as rain.\n');
    await s.libraryStore.changed();
    await s.syncEngine().run();
    return s.syncEngine().error;
  )JS");
  ASSERT_TRUE(a.wait_until("main", with_text("Rivers run to the sea, and back as rain.\n"), 60s)) << a.output();
  EXPECT_EQ(read_file(library_of(home_a.path) / "Scripts" / "Rivers.md"), "Rivers run to the sea, and back as rain.\n");
  Json files = run(a, std::string("return (await control('cloud/files', { email: '") + kEmail + "' })).files.map((f) => f.path);");
  EXPECT_EQ(files, Json::array({"Scripts/Rivers.md"}));
}

TEST(CloudE2E, AKillDuringASyncLosesNoFileAndTheNextStartFinishesIt) {
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-kill-");
  constexpr int kFiles = 24;
  for (int i = 0; i < kFiles; ++i)
    write_file(library_of(home.path) / "Scripts" / ("Part " + std::to_string(i) + ".md"), "Part " + std::to_string(i) + "\n");
  {
    HostProcess app(app_options(home.path, service));
    ready(app);
    // Storage answers slowly, so the kill lands in the middle of the uploads.
    run(app, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword +
                 "' }); await control('cloud/fault', { method: 'PUT', route: '/__storage/:kind/:id/:part', fault: { delay: 400 } }); "
                 "return true;");
    sign_in_with_password(app);
    run(app, R"JS(
      const s = await svc();
      await s.libraryStore.ready();
      void s.syncEngine().syncNow(['Scripts']);
      return true;
    )JS");
    ASSERT_TRUE(app.wait_until("main", std::string("const n = (await control('cloud/files', { email: '") + kEmail +
                                           "' })).files.length; return n >= 2;",
                               60s))
        << app.output();
    ASSERT_EQ(kill(app.pid(), SIGKILL), 0);
    app.wait_exit(30s);
    app.terminate();
  }
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(read_file(library_of(home.path) / "Scripts" / ("Part " + std::to_string(i) + ".md")), "Part " + std::to_string(i) + "\n");

  HostProcess again(app_options(home.path, service));
  ready(again);
  // Still signed in (the keyring kept the session); the next run finishes the uploads.
  ASSERT_TRUE(again.wait_until("main", R"JS(
      const s = await svc();
      if (s.accountStore.status !== 'signedIn') return false;
      await s.syncEngine().run();
      return s.syncEngine().error === null;
    )JS", 90s)) << again.output();
  Json files = run(again, std::string("return (await control('cloud/files', { email: '") + kEmail +
                              "' })).files.map((f) => [f.path, f.text]).sort();");
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kFiles)) << files.dump();
  for (auto& f : files) EXPECT_EQ(f[1], f[0].get<std::string>().substr(8, f[0].get<std::string>().size() - 11) + "\n") << f.dump();
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(read_file(library_of(home.path) / "Scripts" / ("Part " + std::to_string(i) + ".md")), "Part " + std::to_string(i) + "\n");
  Json state = Json::parse(read_file(library_of(home.path) / ".sync.json"), nullptr, false);
  EXPECT_FALSE(state.is_discarded());
}

// Joining an organisation in the desktop app: its admin makes a code on the People tab, a
// second account types it on the account view's Organizations tab, and the admin then sees them
// under People.
TEST(CloudOrgs, ASecondAccountJoinsWithACodeAndShowsUnderPeople) {
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-orgs-");
  HostProcess app(app_options(home.path, service));
  ready(app);
  run(app, std::string("await control('cloud/account', { email: 'ada@school.edu', password: '") + kPassword +
               "', name: 'Ada' }); await control('cloud/account', { email: 'bob@school.edu', password: '" + kPassword +
               "', name: 'Bob' }); await control('cloud/org', { name: 'Biology', admins: ['ada@school.edu'] }); return true;");
  run(app, R"JS(
    window.$ = (selector) => document.querySelector(selector);
    // The menu's items exist only while it is open.
    window.pick = (item) => {
      const menu = $('[data-testid="account-menu"]');
      const found = [...menu.querySelectorAll('sl-menu-item')].find((m) => m.textContent.includes(item));
      if (found) found.click();
      else if (!menu.open) $('[data-testid="account-menu-button"]').click();
      return !!found;
    };
    window.tab = (view, panel) => {
      const t = $(`[data-testid="${view}"] sl-tab[panel="${panel}"]`);
      t?.click();
      return !!t && t.active;
    };
    return true;
  )JS");
  auto sign_in_as = [&](const std::string& email) {
    Json r = run(app, "const s = await svc(); if (s.accountStore.status === 'signedIn') await s.accountStore.signOut(); await s.accountStore.signIn('" +
                          email + "', '" + kPassword + "'); return s.accountStore.status;");
    ASSERT_EQ(r, "signedIn") << app.output();
  };
  auto people_tab = [&] {
    ASSERT_TRUE(app.wait_until("main", "return pick('Biology');", 30s)) << app.output();
    ASSERT_TRUE(app.wait_until("main", "return tab('org-view', 'people');", 30s)) << app.output();
  };

  sign_in_as("ada@school.edu");
  people_tab();
  ASSERT_TRUE(app.wait_until("main", "const b = $('[data-testid=\"invite-make\"]'); if (!b || b.disabled) return false; b.click(); return true;", 30s));
  ASSERT_TRUE(app.wait_until("main", "return !!$('[data-testid=\"invite-row\"]');", 30s)) << app.output();
  const std::string code = run(app, "return $('[data-testid=\"invite-row\"]').dataset.code;").get<std::string>();
  ASSERT_EQ(code.size(), 14u) << code;

  sign_in_as("bob@school.edu");
  ASSERT_TRUE(app.wait_until("main", "return pick('Account');", 30s)) << app.output();
  ASSERT_TRUE(app.wait_until("main", "return tab('account-screen', 'orgs');", 30s))
      << app.output();
  std::string fill = R"JS(
    const field = $('[data-testid="join-code"]');
    if (!field) return false;
    field.value = CODE;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  )JS";
  fill.replace(fill.find("CODE"), 4, Json("  " + code + "  ").dump());
  ASSERT_TRUE(app.wait_until("main", fill, 30s)) << app.output();
  ASSERT_TRUE(app.wait_until("main", "const b = $('[data-testid=\"join-send\"]'); if (!b || b.disabled) return false; b.click(); return true;", 30s));
  ASSERT_TRUE(app.wait_until("main", "return ($('[data-testid=\"orgs-message\"]')?.textContent ?? '').includes(\"You've joined Biology.\");", 30s))
      << run(app, "return $('[data-testid=\"orgs-message\"]')?.textContent ?? null;").dump();
  ASSERT_TRUE(app.wait_until("main", "return ($('[data-testid=\"org-row\"]')?.textContent ?? '').includes('Member');", 30s));

  sign_in_as("ada@school.edu");
  people_tab();
  ASSERT_TRUE(app.wait_until("main", "return document.querySelectorAll('[data-testid=\"member-row\"]').length === 2;", 30s)) << app.output();
  Json rows = run(app, "return [...document.querySelectorAll('[data-testid=\"member-row\"]')].map((r) => r.textContent.includes('Bob'));");
  EXPECT_EQ(rows, Json::array({false, true}));
  EXPECT_EQ(count_requests(app, "POST", "/v1/orgs/join"), 1);
}

// With no keyring on the bus the user's checkbox keeps the sign-in in the page's storage over a
// restart; once the keyring answers, it takes the sign-in in and the plain copy and the choice go.
// Each start but the last ends moments after the page wrote its storage, as a quit right after a
// change does: the host must not end before WebKit has written it out. The keyring holds another
// stand-in's session by then (its one slot serves every origin): that one must not win.
TEST(CloudKeyring, WithNoKeyringTheCheckboxKeepsTheSignInOverARestartAndAKeyringThatAnswersLaterTakesItIn) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through run_with_keyring.sh";
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-nobus-");
  auto no_bus = [&] {
    HostProcess::Options o = app_options(home.path, service);
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.path / "no-bus").string();
    return o;
  };
  const char* plain = "return localStorage.getItem('cloud.token');";
  const char* signed_in = "const s = await svc(); await s.accountStore.refresh(); return s.accountStore.status;";
  std::string kept;
  {
    HostProcess app(no_bus());
    ready(app);
    run(app, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword + "' }); return true;");
    sign_in_with_password(app);
    const char* shown = "const d = document.querySelector('[data-testid=\"keychain-notice\"]'); return !!d && d.open;";
    ASSERT_TRUE(app.wait_until("main", shown, 30s)) << app.output();
    const std::string text = run(app, "return document.querySelector('[data-testid=\"keychain-notice\"]').innerText;").get<std::string>();
    EXPECT_NE(text.find("No system keyring (GNOME Keyring or KWallet) answered on this computer"), std::string::npos) << text;
    EXPECT_EQ(run(app, plain), nullptr);
    run(app, "document.querySelector('[data-testid=\"keychain-notice\"] [data-testid=\"keychain-keep\"]').click(); return true;");
    ASSERT_TRUE(app.wait_until("main", "return localStorage.getItem('cloud.token') !== null;", 30s)) << app.output();
    kept = run(app, plain).get<std::string>();
    EXPECT_EQ(kept.rfind(service.url() + " ", 0), 0u) << kept;
    // The host alone is ended, so that WebKit's storage process writes the page's storage out.
    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(app.wait_exit(30s)) << app.output();
  }
  {
    HostProcess app(no_bus());
    ready(app);
    EXPECT_EQ(run(app, "return localStorage.getItem('secrets.keepUnencrypted');"), "1");
    EXPECT_EQ(run(app, signed_in), "signedIn");
    EXPECT_EQ(run(app, plain), kept);
    // The host alone is ended, so that WebKit's storage process writes the page's storage out.
    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(app.wait_exit(30s)) << app.output();
  }
  ASSERT_FALSE(quorvel::stream_keys::session_token_set("http://127.0.0.1:1 another-stand-ins-session")) << "the keyring took no token";
  HostProcess app(app_options(home.path, service));
  ready(app);
  EXPECT_EQ(run(app, signed_in), "signedIn") << app.output();
  EXPECT_EQ(run(app, "return await token();"), kept);
  EXPECT_EQ(run(app, plain), nullptr);
  EXPECT_EQ(run(app, "return localStorage.getItem('secrets.keepUnencrypted');"), nullptr);
}

// Sets a form field of the page (a Shoelace input) by its test id, as typing does.
const char* kType = R"JS(
window.type = (testid, text) => {
  const input = document.querySelector(`[data-testid="${testid}"]`);
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
return true;
)JS";

// The other ways in, against the stand-in: two-step sign-in with a code made from the secret the
// account screen showed when it was turned on, a sign-up that needs an invite, and a new
// password by a code from the mailbox. Each ends signed in, with the session in the keyring.
TEST(CloudSignIn, TwoStepAnInvitedSignUpAndAResetByMailboxCodeEachSignIn) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through run_with_keyring.sh";
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-signin-");
  HostProcess app(app_options(home.path, service));
  ready(app);
  ASSERT_TRUE(app.eval("main", kType).ok);
  run(app, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword +
               "', name: 'Ada' }); return true;");
  // What the page's call gave back, or the error it threw, as text.
  auto outcome = [&](const std::string& call) {
    return run(app, "const s = await svc(); try { return await " + call + "; } catch (e) { return `${e.name}: ${e.message}`; }");
  };
  auto signed_in_as = [&](const std::string& email) {
    EXPECT_EQ(run(app, "const s = await svc(); await s.accountStore.refresh(); return [s.accountStore.status, s.accountStore.me?.user.email];"),
              Json::array({"signedIn", email}));
    Json stored = run(app, "return await token();");
    EXPECT_TRUE(stored.is_string() && stored.get<std::string>().rfind(service.url() + " ", 0) == 0) << stored.dump();
  };
  auto sign_out = [&] { run(app, "await (await svc()).accountStore.signOut(); return true;"); };

  // Two-step, turned on from the account screen.
  sign_in_with_password(app);
  run(app, "(await svc()).syncHooks.openAccount(); return true;");
  ASSERT_TRUE(app.wait_until("main", R"JS(
      if (document.querySelector('[data-testid="two-step-on"]')) return true;
      document.querySelector('[data-testid="account-screen"] sl-tab[panel="settings"]')?.click();
      return false;
    )JS", 60s)) << app.output();
  run(app, "document.querySelector('[data-testid=\"two-step-on\"]').click(); return true;");
  ASSERT_TRUE(app.wait_until("main", "return !!document.querySelector('[data-testid=\"two-step-password\"]');", 30s));
  run(app, std::string("type('two-step-password', '") + kPassword + "'); return true;");
  ASSERT_TRUE(app.wait_until("main", "const b = document.querySelector('[data-testid=\"two-step-next\"]'); return !b.disabled && (b.click(), true);", 30s));
  ASSERT_TRUE(app.wait_until("main", "return !!document.querySelector('[data-testid=\"two-step-qr\"]')?.dataset.uri;", 30s)) << app.output();
  const std::string secret =
      run(app, "return new URL(document.querySelector('[data-testid=\"two-step-qr\"]').dataset.uri).searchParams.get('secret');")
          .get<std::string>();
  ASSERT_FALSE(secret.empty());
  const std::string now_code = "(await control('cloud/totp', { secret: '" + secret + "' })).code";
  run(app, "type('two-step-code', " + now_code + "); return true;");
  ASSERT_TRUE(app.wait_until("main", "const b = document.querySelector('[data-testid=\"two-step-next\"]'); return !b.disabled && (b.click(), true);", 30s));
  ASSERT_TRUE(app.wait_until("main", "return document.querySelectorAll('[data-testid=\"backup-codes\"] li').length === 10;", 30s))
      << app.output();
  sign_out();
  EXPECT_EQ(outcome(std::string("s.accountStore.signIn('") + kEmail + "', '" + kPassword + "')"), "code");
  EXPECT_EQ(run(app, "return (await svc()).accountStore.status;"), "signedOut");
  EXPECT_TRUE(run(app, "return await token();").is_null());
  EXPECT_EQ(outcome("s.accountStore.finishSignIn('000000' === " + now_code + " ? '111111' : '000000')"),
            "CloudError: That code didn't work. Type the one your authenticator app shows now.");
  EXPECT_EQ(run(app, "return (await svc()).accountStore.status;"), "signedOut");
  EXPECT_TRUE(outcome("s.accountStore.finishSignIn(" + now_code + ").then(() => 'in')") == "in");
  signed_in_as(kEmail);
  sign_out();

  // A sign-up that needs an invite: refused without it, and the invite is good once.
  run(app, "await control('cloud/invite', { code: 'K7QX-M2PD-9VTR' }); return true;");
  const std::string form = "{ name: 'Grace', email: 'grace@example.org', password: 'another long one'";
  EXPECT_EQ(outcome("s.accountStore.signUp(" + form + " }).then(() => 'in', (e) => e.code)"), "signups_closed");
  EXPECT_EQ(outcome("s.accountStore.signUp(" + form + ", inviteCode: 'WRONG-CODE' }).then(() => 'in', (e) => e.code)"), "signups_closed");
  EXPECT_EQ(outcome("s.accountStore.signUp(" + form + ", inviteCode: 'K7QX-M2PD-9VTR' }).then(() => 'in')"), "in");
  signed_in_as("grace@example.org");
  sign_out();

  // A new password by the code mailed to the address.
  EXPECT_EQ(outcome(std::string("s.accountStore.requestReset('") + kEmail + "').then(() => 'sent')"), "sent");
  const std::string mailed = std::string("(await control('cloud/mail', { to: '") + kEmail + "', kind: 'reset' })).code";
  EXPECT_EQ(outcome(std::string("s.accountStore.resetPassword('") + kEmail + "', '000000' === " + mailed +
                    " ? '111111' : '000000', 'a new password')"),
            "CloudError: That code is wrong or has expired.");
  EXPECT_EQ(run(app, "return (await svc()).accountStore.status;"), "signedOut");
  // The account has two-step on, so the new password leads to the code.
  EXPECT_EQ(outcome(std::string("s.accountStore.resetPassword('") + kEmail + "', " + mailed + ", 'a new password')"), "code");
  EXPECT_TRUE(outcome("s.accountStore.finishSignIn(" + now_code + ").then(() => 'in')") == "in");
  signed_in_as(kEmail);
  // The old password no longer signs in.
  sign_out();
  EXPECT_EQ(outcome(std::string("s.accountStore.signIn('") + kEmail + "', '" + kPassword + "').then(() => 'in', (e) => e.status)"), 401);
}

// Run on its own (a locked keyring can't be unlocked again without a prompt): the keyring is
// locked before the app starts, so the sign-in is held in memory, and the user is told once.
TEST(CloudLocked, ALockedKeyringHoldsTheSignInInMemoryAndSaysSoOnce) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through run_with_keyring.sh";
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  StandIn service(NODE_EXE, STANDIN_SCRIPT);
  ASSERT_TRUE(service.start()) << service.output();
  Folder home("cloud-e2e-locked-");
  HostProcess app(app_options(home.path, service));
  ready(app);
  run(app, std::string("await control('cloud/account', { email: '") + kEmail + "', password: '" + kPassword + "' }); return true;");
  sign_in_with_password(app);

  const char* notice = R"JS(
    const d = document.querySelector('[data-testid="keychain-notice"]');
    return d && d.open ? { title: d.label, text: d.innerText } : null;
  )JS";
  ASSERT_TRUE(app.wait_until("main", std::string("return (async () => {") + notice + "})().then((n) => n !== null);", 30s))
      << app.output();
  Json shown = run(app, notice);
  EXPECT_EQ(shown["title"], "Your sign-in isn't saved here");
  const std::string text = shown["text"].get<std::string>();
  for (const char* part : {"The system keyring (GNOME Keyring or KWallet) is locked, or the request to unlock it was declined, so Quorvel "
                           "can't keep your sign-in encrypted. You'll stay signed in until Quorvel quits.",
                           "Quorvel won't try the keyring again until it restarts. To fix this, restart Quorvel and unlock the keyring when asked.",
                           "Keep me signed in on this computer"})
    EXPECT_NE(text.find(part), std::string::npos) << text;
  // The session works from memory, and the page's storage holds no copy of it.
  EXPECT_EQ(run(app, "const s = await svc(); await s.accountStore.refresh(); return s.accountStore.status;"), "signedIn");
  EXPECT_EQ(run(app, "return localStorage.getItem('cloud.token');"), nullptr);

  run(app, "document.querySelector('[data-testid=\"keychain-notice\"] sl-button').click(); return true;");
  ASSERT_TRUE(app.wait_until("main", "return !document.querySelector('[data-testid=\"keychain-notice\"]').open;", 30s));
  // Signing in again in this run holds the token again, but the user has been told.
  run(app, "const s = await svc(); await s.accountStore.signOut(); return true;");
  sign_in_with_password(app);
  EXPECT_EQ(run(app, "const s = await svc(); await s.accountStore.refresh(); return document.querySelector('[data-testid=\"keychain-notice\"]').open;"),
            false);
}
