// The bridge between "main" and "prompter" in the real host: events arrive in order, and
// the sender is the window the host saw emit, whatever the payload claims.
#include <gtest/gtest.h>

#include "host_driver.h"

using namespace e2e;

namespace {

bool services_ready(HostProcess& host, const std::string& window) {
  return host.wait_until(window, "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s);
}

TEST(BridgeE2E, ACountdownFromMainReachesThePrompterInOrderFromTheRealSender) {
  HostProcess host(HostProcess::Options{QUORVEL_EXE});
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(services_ready(host, "main")) << host.output();
  auto opened = host.eval("main", R"JS(
    const s = await window.quorvelServices();
    await s.prompter.openPrompterWindow({ onTop: false, display: '', hidden: false });
    return true;
  )JS", 60s);
  ASSERT_TRUE(opened.ok) << opened.error;
  ASSERT_TRUE(host.wait_until("main", "return true;")) << host.output();
  for (int i = 0; i < 600 && !host.has_window("prompter"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(host.has_window("prompter"));
  ASSERT_TRUE(services_ready(host, "prompter")) << host.output();

  auto listening = host.eval("prompter", R"JS(
    const s = await window.quorvelServices();
    window.got = [];
    window.rawFrom = [];
    s.bridgeListen('countdown', (p) => window.got.push(p));
    __webhost.listeners.add((event, payload, from) => { if (event === 'bridge:countdown') window.rawFrom.push(from); });
    return true;
  )JS");
  ASSERT_TRUE(listening.ok) << listening.error;

  auto sent = host.eval("main", R"JS(
    const s = await window.quorvelServices();
    for (let i = 5; i >= 0; i--) await s.bridgeEmit('countdown', i);
    // A page that claims to be the prompter in its payload is still "main" to the host.
    await window.webkit.messageHandlers.webhost.postMessage({
      cmd: 'plugin:event|emit',
      args: JSON.stringify({ event: 'bridge:countdown', payload: { from: 'prompter', payload: 'forged' } }),
    });
    return true;
  )JS");
  ASSERT_TRUE(sent.ok) << sent.error;

  ASSERT_TRUE(host.wait_until("prompter", "return window.got.includes('forged');", 30s));
  // Main also answers the prompter page's "prompter-ready" with the countdown it has (0), which
  // may arrive anywhere around the sent run: the run keeps its order with that one 0 aside.
  auto got = host.eval("prompter", R"JS(
    const g = window.got.slice(window.got.lastIndexOf(5));
    const forged = g.indexOf('forged');
    return { run: g.filter((v) => v !== 0), zeroBeforeForged: g.slice(g.indexOf(1), forged).includes(0), zeros: g.filter((v) => v === 0).length };
  )JS");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value["run"], (Json{5, 4, 3, 2, 1, "forged"}));
  EXPECT_EQ(got.value["zeroBeforeForged"], Json(true));
  EXPECT_LE(got.value["zeros"].get<int>(), 2);
  EXPECT_EQ(host.eval("prompter", "return [...new Set(window.rawFrom)];").value, (Json{"main"}));
}

}  // namespace
