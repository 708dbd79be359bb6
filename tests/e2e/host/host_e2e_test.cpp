#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host_driver.h"

using namespace e2e;

namespace {

// Page-side helpers, defined in each page before a test's script runs.
const char* kHelpers = R"JS(
window.call = async (cmd, args, raw, headers) => {
  const res = await fetch(__webhost.ipcBase + encodeURIComponent(cmd), {
    method: 'POST',
    headers: raw ? { 'Content-Type': 'application/octet-stream', ...(headers || {}) } : { 'Content-Type': 'application/json' },
    body: raw ? raw : JSON.stringify(args || {}),
  });
  const kind = res.headers.get('X-Ipc-Kind');
  if (res.ok && kind === 'bytes') return { ok: true, bytes: Array.from(new Uint8Array(await res.arrayBuffer())) };
  const value = JSON.parse(await res.text());
  return { ok: res.ok, value };
};
window.events = [];
__webhost.listeners.add((event, payload, from) => window.events.push({ event, payload, from }));
return true;
)JS";

class HostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<HostProcess>(HostProcess::Options{TEST_HOST_EXE});
    ASSERT_TRUE(host->start()) << host->output();
    ASSERT_TRUE(host->wait_until("main", "return document.readyState === 'complete' && !!window.__webhost")) << host->output();
    ASSERT_TRUE(host->eval("main", kHelpers).ok);
  }
  Json run(const std::string& script, const std::string& window = "main") {
    auto r = host->eval(window, script, 60s);
    EXPECT_TRUE(r.ok) << r.error << "\n" << host->output();
    return r.value;
  }
  std::unique_ptr<HostProcess> host;
};

TEST_F(HostE2E, FirstScriptSeesTheInjectedTarget) {
  EXPECT_EQ(run("return window.__firstSeenTarget;"), "linux");
  EXPECT_EQ(run("return window.__webhost.label;"), "main");
}

TEST_F(HostE2E, JsonAndRawCommandsRoundTrip) {
  Json j = run("return await call('plugin:echo|json', {a: 1, s: 'ü'});");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["value"]["args"], (Json{{"a", 1}, {"s", "ü"}}));
  EXPECT_EQ(j["value"]["window"], "main");

  j = run("return await call('plugin:echo|bytes', null, new Uint8Array([0, 1, 255]), {'X-Test': 'hi'});");
  EXPECT_EQ(j["bytes"], (Json{'h', 'i', '|', 0, 1, 255}));

  j = run("return await call('ping', {});");
  EXPECT_EQ(j["value"], "pong");

  j = run("return await call('plugin:echo|fail', {});");
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["value"]["kind"], "none");
}

TEST_F(HostE2E, TheMessageRoadCarriesJsonOnly) {
  // Bytes go by the loopback road; a byte reply on the message road is a failure that says so.
  Json j = run(R"JS(
    const post = (m) => window.webkit.messageHandlers.webhost.postMessage(m);
    return {
      bytes: await post({cmd: 'plugin:echo|count_bytes', args: JSON.stringify({n: 300})}),
      body: await post({cmd: 'plugin:echo|json', args: JSON.stringify({a: 1}), body: new Uint8Array(3)}),
    };
  )JS");
  EXPECT_EQ(j["bytes"], "E" + Json("The command answers bytes: call it on the loopback road.").dump());
  EXPECT_EQ(Json::parse(j["body"].get<std::string>().substr(1))["args"], (Json{{"a", 1}})) << "a body is not read";
}

TEST_F(HostE2E, BadCallsAnswerPlainErrors) {
  Json j = run("return await call('plugin:echo|count', {n: 'x', onEvent: {__channel: 1}});");
  EXPECT_EQ(j["ok"], false);
  std::string msg = j["value"];
  EXPECT_NE(msg.find("`n`"), std::string::npos) << msg;
  EXPECT_NE(msg.find("count"), std::string::npos) << msg;
  j = run("return await call('plugin:echo|nope', {});");
  EXPECT_EQ(j["value"], "Command plugin:echo|nope not found");
  j = run("return await call('nope', {});");
  EXPECT_EQ(j["value"], "Command nope not found");
  j = run("const r = await fetch(__webhost.ipcBase + 'ping', {method: 'POST', body: '{'}); return [r.status, await r.text()];");
  EXPECT_EQ(j[0], 400);
}

TEST_F(HostE2E, TenThousandChannelMessagesFromAWorkerArriveInOrder) {
  Json j = run(R"JS(
    const got = [];
    const id = __webhost.nextChannel++;
    __webhost.channels.set(id, (m) => got.push(m));
    const r = await call('plugin:echo|count', {n: 10000, onEvent: {__channel: id}});
    const t0 = Date.now();
    while (got.length < 10000 && Date.now() - t0 < 20000) await new Promise((res) => setTimeout(res, 10));
    let inOrder = got.every((v, i) => v === i);
    return {ok: r.ok, count: got.length, inOrder};
  )JS");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["count"], 10000);
  EXPECT_EQ(j["inOrder"], true);
}

TEST_F(HostE2E, EventsReachEveryWindowWithTheSendersLabel) {
  ASSERT_EQ(run("return (await call('plugin:echo|open', {label: 'second'})).ok;"), true);
  ASSERT_TRUE(host->wait_until("second", "return document.readyState === 'complete' && !!window.__webhost"));
  ASSERT_TRUE(host->eval("second", kHelpers).ok);
  // The payload may not claim another sender: `from` is the window that emitted.
  run("return (await call('plugin:event|emit', {event: 'hello', payload: {n: 1, from: 'prompter'}})).ok;");
  for (const char* w : {"main", "second"}) {
    ASSERT_TRUE(host->wait_until(w, "return window.events.some(e => e.event === 'hello');")) << w;
    Json e = run("return window.events.find(e => e.event === 'hello');", w);
    EXPECT_EQ(e["from"], "main");
    EXPECT_EQ(e["payload"]["n"], 1);
  }
  // A targeted event reaches only its window.
  run("return (await call('plugin:event|emit', {event: 'only', payload: 2, target: 'second'})).ok;");
  ASSERT_TRUE(host->wait_until("second", "return window.events.some(e => e.event === 'only');"));
  EXPECT_EQ(run("return window.events.some(e => e.event === 'only');"), false);
}

// The loopback road: the page asks for its token on the message road, then posts raw
// bodies with fetch; the host names the caller from the token alone.
const char* kRoadHelpers = R"JS(
window.road = await window.webkit.messageHandlers.webhost.postMessage({cmd: '__webhost_road'})
  .then((r) => JSON.parse(r.slice(1)));
window.fast = async (cmd, body, headers, token = window.road.token) => {
  const res = await fetch(window.road.base + encodeURIComponent(cmd), {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', 'X-Ipc-Token': token, ...(headers || {}) },
    body,
  });
  const kind = res.headers.get('X-Ipc-Kind');
  if (res.ok && kind === 'bytes') return { status: res.status, bytes: Array.from(new Uint8Array(await res.arrayBuffer())) };
  return { status: res.status, value: JSON.parse(await res.text()) };
};
return window.road;
)JS";

TEST_F(HostE2E, RawBodiesAndByteRepliesTakeTheLoopbackRoadAsTheirWindow) {
  Json road = run(kRoadHelpers);
  std::string base = road["base"], token = road["token"];
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(run(kRoadHelpers)["token"], token) << "a page keeps its token";

  Json j = run("return await fast('plugin:echo|bytes', new Uint8Array([0, 1, 255]), {'X-Test': 'hi'});");
  EXPECT_EQ(j["bytes"], (Json{'h', 'i', '|', 0, 1, 255}));
  j = run(R"JS(
    const body = new Uint8Array(256 * 1024).map((_, i) => i * 7);
    return await fast('plugin:echo|sink', body);
  )JS");
  EXPECT_EQ(j["value"], 256 * 1024);
  j = run("return await fast('plugin:echo|json', '{\"a\": 1}', {'Content-Type': 'application/json'});");
  EXPECT_EQ(j["value"]["window"], "main");
  EXPECT_EQ(j["value"]["args"]["a"], 1);

  // Another window has a token of its own, and calls as itself.
  ASSERT_EQ(run("return (await call('plugin:echo|open', {label: 'second'})).ok;"), true);
  ASSERT_TRUE(host->wait_until("second", "return document.readyState === 'complete' && !!window.__webhost"));
  ASSERT_TRUE(host->eval("second", kHelpers).ok);
  Json second = run(kRoadHelpers, "second");
  EXPECT_NE(second["token"], token);
  j = run("return await fast('plugin:echo|json', '{}', {'Content-Type': 'application/json'});", "second");
  EXPECT_EQ(j["value"]["window"], "second");

  // No token, or the token of a page that is gone, calls nothing.
  j = run("return await fast('plugin:echo|sink', new Uint8Array(4), {}, '');");
  EXPECT_EQ(j["status"], 403);
  run("location.reload(); return true;");
  ASSERT_TRUE(host->wait_until("main", "return document.readyState === 'complete' && !window.road"));
  ASSERT_TRUE(host->eval("main", kHelpers).ok);
  Json fresh = run(kRoadHelpers);
  EXPECT_NE(fresh["token"], token);
  j = run("return await fast('plugin:echo|sink', new Uint8Array(4), {}, " + Json(token).dump() + ");");
  EXPECT_EQ(j["status"], 403);
  EXPECT_EQ(j["value"], "Commands can only be called from the application's own pages.");
  j = run("return await fast('plugin:echo|sink', new Uint8Array(4));");
  EXPECT_EQ(j["value"], 4);
}

// The extension road: the host's web-process module gives app pages a native send that
// hands typed-array bytes to the host, which names the caller from the page's token alone.
const char* kExtHelpers = R"JS(
window.extRoad = await window.webkit.messageHandlers.webhost.postMessage({cmd: '__webhost_road'})
  .then((r) => JSON.parse(r.slice(1)));
window.ext = async (cmd, body, headers, token = window.extRoad.token) => {
  const r = await __webhostRaw.send(cmd, { 'Content-Type': 'application/octet-stream', 'X-Ipc-Token': token, ...(headers || {}) }, body);
  return r.kind === 2 ? { kind: 2, bytes: Array.from(new Uint8Array(r.value)) } : { kind: r.kind, value: JSON.parse(r.value) };
};
return typeof __webhostRaw.send;
)JS";

TEST_F(HostE2E, BytesTakeTheExtensionRoadBothWaysAsTheirWindowAndOtherPagesHaveNone) {
  ASSERT_EQ(run(kExtHelpers), "function") << host->output();
  Json j = run(R"JS(
    const body = new Uint8Array(256 * 1024).map((_, i) => i * 7);
    return await ext('plugin:echo|sink', body);
  )JS");
  EXPECT_EQ(j, (Json{{"kind", 0}, {"value", 256 * 1024}}));
  // A view's own bytes go, not its whole buffer; headers reach the command.
  j = run("return await ext('plugin:echo|bytes', new Uint8Array([9, 0, 1, 255, 9]).subarray(1, 4), {'X-Test': 'hi'});");
  EXPECT_EQ(j["bytes"], (Json{'h', 'i', '|', 0, 1, 255}));
  j = run("return await ext('plugin:echo|json', new TextEncoder().encode('{\"a\": 1}'), {'Content-Type': 'application/json'});");
  EXPECT_EQ(j["value"]["window"], "main");
  EXPECT_EQ(j["value"]["args"]["a"], 1);
  j = run("return await ext('plugin:nope|x', new Uint8Array(1));");
  EXPECT_EQ(j["kind"], 1);
  // Byte replies to JSON calls come back as array buffers, each to its own caller, however
  // many are on their way at once; an empty one is an empty buffer. Large ones travel in
  // shared slots, and when more are on their way than there are slots, or one is larger
  // than a slot, the rest take the socket; given back, the slots serve the next round.
  j = run(R"JS(
    const json = (args) => new TextEncoder().encode(JSON.stringify(args));
    const sizes = [3 << 20, 0, 65537, 1, 1 << 20, 65535, 9 << 20, 2 << 20, 2 << 20, 2 << 20, 4 << 20, 8 << 20];
    const rounds = [];
    for (let round = 0; round < 3; ++round) {
      const replies = await Promise.all(sizes.map((n) =>
        __webhostRaw.send('plugin:echo|count_bytes', {'Content-Type': 'application/json', 'X-Ipc-Token': window.extRoad.token}, json({n}))));
      rounds.push(replies.map((r, i) => {
        const b = new Uint8Array(r.value);
        return r.kind === 2 && r.value instanceof ArrayBuffer && b.length === sizes[i] && b.every((x, k) => x === (k & 255));
      }));
    }
    return rounds;
  )JS");
  EXPECT_EQ(j, Json(std::vector<std::vector<bool>>(3, std::vector<bool>(12, true))));
  // A caller's own array takes a byte answer that fits (from a slot or the socket) and is
  // answered with the count; one too small, or not a Uint8Array, gets a new buffer.
  j = run(R"JS(
    const json = (args) => new TextEncoder().encode(JSON.stringify(args));
    const into = new Uint8Array(2 << 20).fill(7);
    const ask = (n, target) =>
      __webhostRaw.send('plugin:echo|count_bytes', {'Content-Type': 'application/json', 'X-Ipc-Token': window.extRoad.token}, json({n}), target);
    const out = [];
    for (const [n, target] of [[1 << 20, into], [100, into], [0, into], [3 << 20, into], [5, new Float32Array(4)]]) {
      const r = await ask(n, target);
      const b = r.kind === 4 ? into.subarray(0, r.value) : new Uint8Array(r.value);
      out.push([r.kind, b.length === n && b.every((x, k) => x === (k & 255))]);
    }
    out.push(into[(1 << 20) + 1] === 7);  // past the first answer, the array is untouched
    return out;
  )JS");
  EXPECT_EQ(j, (Json{{4, true}, {4, true}, {4, true}, {2, true}, {2, true}, true}));

  ASSERT_EQ(run("return (await call('plugin:echo|open', {label: 'second'})).ok;"), true);
  ASSERT_TRUE(host->wait_until("second", "return document.readyState === 'complete' && !!window.__webhostRaw"));
  ASSERT_EQ(run(kExtHelpers, "second"), "function");
  j = run("return await ext('plugin:echo|json', new TextEncoder().encode('{}'), {'Content-Type': 'application/json'});", "second");
  EXPECT_EQ(j["value"]["window"], "second");
  // The token, not the web process, says who calls: none, or a made-up one, is refused;
  // another page's token speaks for that page.
  for (const char* token : {"''", "'0123'"}) {
    j = run(std::string("return await ext('plugin:echo|sink', new Uint8Array(1), {}, ") + token + ");");
    EXPECT_EQ(j, (Json{{"kind", 1}, {"value", "Commands can only be called from the application's own pages."}})) << token;
  }
  std::string second_token = run("return window.extRoad.token;", "second");
  j = run("return await ext('plugin:echo|json', new TextEncoder().encode('{}'), {'Content-Type': 'application/json'}, " +
          Json(second_token).dump() + ");");
  EXPECT_EQ(j["value"]["window"], "second");

  // A reloaded app page has it again, with a new token (the old one is dead); a page from
  // anywhere else never does.
  std::string old_token = run("return window.extRoad.token;");
  run("location.reload(); return true;");
  ASSERT_TRUE(host->wait_until("main", "return document.readyState === 'complete' && !window.ext && !!window.__webhostRaw"));
  ASSERT_EQ(run(kExtHelpers), "function");
  j = run("return await ext('plugin:echo|sink', new Uint8Array(1), {}, " + Json(old_token).dump() + ");");
  EXPECT_EQ(j["kind"], 1);
  EXPECT_EQ(run("return (await ext('plugin:echo|sink', new Uint8Array(2))).value;"), 2);
  run("location.href = 'about:blank'; return true;");
  ASSERT_TRUE(host->wait_until("main", "return location.href === 'about:blank' && document.readyState === 'complete'"));
  EXPECT_EQ(run("return typeof window.__webhostRaw;"), "undefined");
}

TEST_F(HostE2E, TheTestControlOutlivesClientsThatLeaveBeforeTheirScriptsEnd) {
  std::string path = host->environment().at("WEBHOST_TEST_CONTROL");
  for (int i = 0; i < 20; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string line = R"({"id": 1, "window": "main", "script": "await new Promise(r => setTimeout(r, 300)); return 'x'.repeat(100000);"})" "\n";
    ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
    close(fd);
  }
  // Each script ends after its client has gone: the answer goes to no one, and the host
  // carries on answering the clients that stay.
  EXPECT_EQ(run("await new Promise(r => setTimeout(r, 900)); return 7;"), 7);
  EXPECT_EQ(run("return 8;"), 8);
}

TEST_F(HostE2E, NavigationAwayFromTheAppIsRefused) {
  // The host's refusal arrives as an event; the page it refused never loads.
  const std::string refused = "window.events.filter(e => e.event === 'navigation-refused').map(e => e.payload)";
  run("location.href = 'https://example.com/'; return true;");
  ASSERT_TRUE(host->wait_until("main", "return " + refused + ".length === 1;")) << host->output();
  EXPECT_EQ(run("return " + refused + ";"), (Json{"https://example.com/"}));
  EXPECT_EQ(run("return location.href;"), "app://localhost/index.html");
  run("document.getElementById('out').click(); return true;");
  ASSERT_TRUE(host->wait_until("main", "return " + refused + ".length === 2;")) << host->output();
  EXPECT_EQ(run("return " + refused + ";"), (Json{"https://example.com/", "https://example.com/"}));
  EXPECT_EQ(run("return location.href;"), "app://localhost/index.html");
}

TEST_F(HostE2E, CameraAndMicrophoneAreGrantedWithoutAPrompt) {
  Json j = run(R"JS(
    const s = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
    const kinds = s.getTracks().map(t => t.kind).sort();
    s.getTracks().forEach(t => t.stop());
    return kinds;
  )JS");
  EXPECT_EQ(j, (Json{"audio", "video"}));
}

// A sandboxed web process sees only the paths it is given: the road's folder is one.
TEST(HostSandbox, TheExtensionRoadReachesTheHostFromASandboxedPage) {
  HostProcess host(HostProcess::Options{TEST_HOST_EXE, {}, {{"WEBHOST_SANDBOX", "1"}}});
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.wait_until("main", "return document.readyState === 'complete' && !!window.__webhost", 60s)) << host.output();
  auto r = host.eval("main", R"JS(
    const road = JSON.parse((await window.webkit.messageHandlers.webhost.postMessage({cmd: '__webhost_road'})).slice(1));
    const res = await __webhostRaw.send('plugin:echo|sink', {'Content-Type': 'application/octet-stream', 'X-Ipc-Token': road.token}, new Uint8Array(4096));
    return res;
  )JS", 60s);
  ASSERT_TRUE(r.ok) << r.error << "\n" << host.output();
  EXPECT_EQ(r.value, (Json{{"kind", 0}, {"value", "4096"}}));
}

// The driver's clean-up: once `terminate` returns, no process the host started is left to
// write into the private home that the driver then removes.
TEST(HostDriver, TerminateEndsTheHostAndEveryProcessItStarted) {
  HostProcess host(HostProcess::Options{TEST_HOST_EXE});
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.wait_until("main", "return document.readyState === 'complete' && !!window.__webhost", 60s));
  const pid_t group = host.pid();
  int helpers = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid != group && getpgid(pid) == group) ++helpers;
  }
  EXPECT_GT(helpers, 0) << "the page runs in a web process of the host's group";
  host.terminate();
  errno = 0;
  EXPECT_EQ(kill(-group, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "a process of the host's group outlived terminate()";
}

TEST(HostStart, AFailingPluginSetupEndsTheStartNamingThePlugin) {
  HostProcess host(HostProcess::Options{TEST_HOST_EXE, {}, {{"HOST_TEST_FAIL_SETUP", "1"}}, {}, {}, false});
  ASSERT_TRUE(host.start());
  auto code = host.wait_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_NE(host.output().find("plugin `echo`"), std::string::npos) << host.output();
  EXPECT_NE(host.output().find("the test asked this setup to fail"), std::string::npos);
}

}  // namespace
