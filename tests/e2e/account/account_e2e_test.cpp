// The session token in the real application: kept in the system's credential store on a private
// session bus, across a restart of the application, never in the page's storage; signing out
// removes it. Without a Secret Service on the bus, the store says so and keeps nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "folder.h"
#include "host_driver.h"

using namespace e2e;

namespace {

const char* kHelpers = R"JS(
window.call = async (cmd, args) => {
  const res = await fetch(__webhost.ipcBase + encodeURIComponent(cmd), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args || {}),
  });
  return { ok: res.ok, value: JSON.parse(await res.text() || 'null') };
};
return true;
)JS";

constexpr const char* kStored = "https://cloud.example.org qv_session_3f9a";

// The application on the test's session bus, in `home`.
HostProcess::Options on_test_bus(const std::filesystem::path& home) {
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus) o.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  return o;
}

Json run(HostProcess& host, const std::string& script) {
  auto r = host.eval("main", script, 60s);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

void ready(HostProcess& host) {
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.wait_until("main", "return document.readyState === 'complete' && !!window.__webhost", 60s))
      << host.output();
  ASSERT_TRUE(host.eval("main", kHelpers).ok);
}

// Every key of the page's local and session storage whose value holds the token.
const char* kTokenInPageStorage = R"JS(
const hits = [];
for (const s of [localStorage, sessionStorage])
  for (let i = 0; i < s.length; i++) if ((s.getItem(s.key(i)) || '').includes('qv_session_')) hits.push(s.key(i));
return hits;
)JS";

}  // namespace

TEST(AccountKeyring, TheSessionTokenSurvivesARestartInTheKeyringOnlyAndSigningOutRemovesIt) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through run_with_keyring.sh";
  Folder home("account-e2e-home-");
  {
    HostProcess app(on_test_bus(home.path));
    ready(app);
    Json set = run(app, std::string("return await call('session_token_set', { token: '") + kStored + "' });");
    ASSERT_TRUE(set["ok"].get<bool>()) << set.dump();
    EXPECT_EQ(run(app, kTokenInPageStorage), Json::array());
    app.terminate();
  }
  {
    HostProcess app(on_test_bus(home.path));
    ready(app);
    Json got = run(app, "return await call('session_token_get');");
    ASSERT_TRUE(got["ok"].get<bool>()) << got.dump();
    EXPECT_EQ(got["value"], kStored);
    EXPECT_EQ(run(app, kTokenInPageStorage), Json::array());
    Json gone = run(app, "return await call('session_token_delete');");
    ASSERT_TRUE(gone["ok"].get<bool>()) << gone.dump();
    app.terminate();
  }
  HostProcess app(on_test_bus(home.path));
  ready(app);
  Json got = run(app, "return await call('session_token_get');");
  ASSERT_TRUE(got["ok"].get<bool>()) << got.dump();
  EXPECT_TRUE(got["value"].is_null()) << got.dump();
}

TEST(AccountNoKeyring, WithoutASecretServiceTheTokenIsRefusedWithTheNoneKind) {
  Folder home("account-e2e-nobus-");
  HostProcess app(on_test_bus(home.path));
  ready(app);
  Json set = run(app, std::string("return await call('session_token_set', { token: '") + kStored + "' });");
  EXPECT_FALSE(set["ok"].get<bool>()) << set.dump();
  EXPECT_EQ(set["value"]["kind"], "none") << set.dump();
  Json got = run(app, "return await call('session_token_get');");
  EXPECT_FALSE(got["ok"].get<bool>()) << got.dump();
}
