// What the real-application tests against the service stand-in share: the stand-in as its own
// Node process on a free port, the application pointed at it, and page helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "folder.h"
#include "host_driver.h"
#include "standin.h"

namespace e2e::cloud {

namespace fs = std::filesystem;

inline constexpr const char* kIdentifier = "com.quorvelworks.quorvel";
inline constexpr const char* kEmail = "ada@example.org";
inline constexpr const char* kPassword = "long password";

inline fs::path library_of(const fs::path& home) { return home / "data" / kIdentifier / "library"; }

inline HostProcess::Options app_options(const fs::path& home, const StandIn& service) {
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home;
  o.env["QUORVEL_TEST_SERVICE_URL"] = service.url();
  o.env["QUORVEL_APP_EXE"] = QUORVEL_EXE;  // for the fake browser's return link
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) o.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  return o;
}

// Page helpers beside the stand-in's: the stored session token.
inline const std::string kHelpers = std::string(kStandInHelpers) + R"JS(
window.token = async () => {
  const res = await fetch(__webhost.ipcBase + 'session_token_get', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  return JSON.parse((await res.text()) || 'null');
};
return true;
)JS";

inline Json run(HostProcess& host, const std::string& script, std::chrono::milliseconds timeout = 60s) {
  auto r = host.eval("main", script, timeout);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

inline void ready(HostProcess& host) {
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.wait_until("main", "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s))
      << host.output();
  ASSERT_TRUE(host.eval("main", kHelpers).ok) << host.output();
  // The test build's service origin reached the page, and the cloud is on.
  Json origin = run(host, "return (await svc()).cloudOrigin();");
  ASSERT_EQ(origin, Json(host.environment()["QUORVEL_TEST_SERVICE_URL"]));
}

inline void sign_in_with_password(HostProcess& host) {
  Json r = run(host, std::string("const s = await svc(); await s.accountStore.signIn('") + kEmail + "', '" + kPassword +
                         "'); return s.accountStore.status;");
  ASSERT_EQ(r, "signedIn") << host.output();
}

// The stand-in's record of requests, as method and path.
inline int count_requests(HostProcess& host, const std::string& method, const std::string& path) {
  Json r = run(host, "const s = await svc(); const res = await fetch(s.cloudOrigin() + '/__standin/requests'); "
                     "return (await res.json()).requests.filter((q) => q.method === '" + method + "' && q.path === '" + path +
                     "').length;");
  return r.is_number() ? r.get<int>() : -1;
}

}  // namespace e2e::cloud
