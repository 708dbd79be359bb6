/*
 * Drives the desktop host end to end through its page. Each test starts a fresh host process,
 * installs helpers that post commands the way the web app does, and then checks several
 * behaviours: which commands each window is admitted to, how the filesystem scope treats paths,
 * and how the asset server, the sidecar spawner, the opener and a second launch behave. The
 * fixture's start must run first in every test. It launches the host, waits for the page and its
 * __webhost bridge, installs the helpers and resolves the data and library directories the tests
 * write into. run evaluates a script in a named window and hands back whatever value came back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "host_driver.h"

using namespace e2e;
namespace fsys = std::filesystem;

namespace {

// Page helpers: commands as the web app sends them, and channels.
const char* kHelpers = R"JS(
window.call = async (cmd, args, raw, headers) => {
  const res = await fetch(__webhost.ipcBase + encodeURIComponent(cmd), {
    method: 'POST',
    headers: raw ? { 'Content-Type': 'application/octet-stream', ...(headers || {}) } : { 'Content-Type': 'application/json' },
    body: raw ? raw : JSON.stringify(args || {}),
  });
  if (res.ok && res.headers.get('X-Ipc-Kind') === 'bytes') return { ok: true, bytes: new Uint8Array(await res.arrayBuffer()) };
  const text = await res.text();
  return { ok: res.ok, value: text === '' ? null : JSON.parse(text) };
};
window.channel = (onmessage) => {
  const id = __webhost.nextChannel++;
  __webhost.channels.set(id, onmessage);
  return { __channel: id };
};
return true;
)JS";

// Turns a C++ string into a JSON string literal, with quotes and escapes, so that paths and URLs
// can be spliced into the scripts as JavaScript values.
std::string js(const std::string& s) { return Json(s).dump(); }

// Each test owns one host, held in host and replaced by each call to start; data and library are
// only set once start has run.
class PluginsE2E : public ::testing::Test {
 protected:
  // An ASSERT failing here returns only from start, not from the test, so the test body goes on
  // after a failed launch.
  void start(std::map<std::string, std::string> env = {}) {
    HostProcess::Options o{QUORVEL_EXE};
    o.env = std::move(env);
    host = std::make_unique<HostProcess>(o);
    ASSERT_TRUE(host->start()) << host->output();
    ASSERT_TRUE(host->wait_until("main", "return document.readyState === 'complete' && !!window.__webhost", 60s))
        << host->output();
    // call and channel exist only in the window evaluated here; any other window needs its own
    // copy, as the prompter test installs.
    ASSERT_TRUE(host->eval("main", kHelpers).ok);
    // canonical throws if the data directory is missing, and it resolves symlinks, so library is
    // built on the directory's real location.
    data = fsys::canonical(host->home() / "data/com.quorvelworks.quorvel");
    library = data / "library";
    fsys::create_directories(library);
  }
  // A failed evaluation is recorded as a test failure but not fatal; the caller still gets the
  // returned value, which the later expectations then check.
  Json run(const std::string& script, const std::string& window = "main", std::chrono::milliseconds timeout = 120s) {
    auto r = host->eval(window, script, timeout);
    EXPECT_TRUE(r.ok) << r.error << "\n" << host->output();
    return r.value;
  }
  std::unique_ptr<HostProcess> host;
  fsys::path data, library;
};

// The road's address and token come from the message handler; slice(1) drops the reply's first
// character before it is parsed as JSON. The 3 MiB body, filled with i % 251, goes past any small
// request limit.
TEST_F(PluginsE2E, TheLoopbackRoadAdmitsAsTheCallingWindowAndWritesFiles) {
  start();
  std::string file = (library / "road.bin").string();
  Json j = run(R"JS(
    const road = JSON.parse((await window.webkit.messageHandlers.webhost.postMessage({cmd: '__webhost_road'})).slice(1));
    const post = async (cmd, body, headers) => {
      const res = await fetch(road.base + encodeURIComponent(cmd), {method: 'POST', body,
        headers: {'X-Ipc-Token': road.token, 'Content-Type': 'application/octet-stream', ...headers}});
      return {status: res.status, value: JSON.parse(await res.text())};
    };
    const body = new Uint8Array(3 << 20).map((_, i) => i % 251);
    const wrote = await post('plugin:fs|write_file', body, {'x-fs-path': encodeURIComponent()JS" + js(file) + R"JS()});
    const exit = await post('plugin:process|exit', '{}', {'Content-Type': 'application/json'});
    return {wrote, exit};
  )JS");
  EXPECT_EQ(j["wrote"]["status"], 200) << j.dump();
  // 3u << 20 is 3,145,728 bytes, exactly the length of the body the page sent.
  EXPECT_EQ(fsys::file_size(file), 3u << 20);
  EXPECT_EQ(j["exit"]["status"], 400);
  // The road admits as the calling window, so the main window's refusal of exit is reported as 400
  // with the ACL message rather than as a token error.
  EXPECT_EQ(j["exit"]["value"], "Command plugin:process|exit not allowed by ACL");
}

// A second window labelled prompter is opened, and the same commands are then tried from both
// windows. Dialog open is refused to prompter, and set_fullscreen is refused to main but allowed
// to prompter, so admission is per window and not global.
TEST_F(PluginsE2E, AdmissionDependsOnTheCallingWindow) {
  start();
  Json opened = run("return await call('plugin:webview|create_webview_window', {options: {label: 'prompter', url: 'index.html', width: 480, height: 320}});");
  ASSERT_EQ(opened["ok"], true) << opened;
  ASSERT_TRUE(host->wait_until("prompter", "return document.readyState === 'complete' && !!window.__webhost", 60s));
  ASSERT_TRUE(host->eval("prompter", kHelpers).ok);

  Json r = run("return await call('plugin:dialog|open', {options: {}});", "prompter");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["value"], "Command plugin:dialog|open not allowed by ACL");

  r = run("return await call('plugin:window|set_fullscreen', {fullscreen: true});", "main");
  EXPECT_EQ(r["value"], "Command plugin:window|set_fullscreen not allowed by ACL");
  r = run("return await call('plugin:window|set_fullscreen', {fullscreen: true});", "prompter");
  EXPECT_EQ(r["ok"], true) << r;
  r = run("return await call('plugin:window|is_fullscreen', {});", "prompter");
  EXPECT_EQ(r["value"], true);

  // Each pair must be refused with exactly the ACL message naming the command, sent from the
  // window given.
  struct Case {
    const char* window;
    const char* command;
  } refused[] = {{"prompter", "plugin:shell|spawn"},     {"prompter", "plugin:updater|check"},
                 {"prompter", "plugin:process|restart"}, {"main", "plugin:process|exit"},
                 {"main", "plugin:shell|stdin_write"},   {"main", "plugin:window|hide"},
                 {"main", "plugin:sign-in|start"},       {"prompter", "plugin:fs|remove"}};
  for (auto& c : refused) {
    r = run(std::string("return await call(") + js(c.command) + ", {});", c.window);
    EXPECT_EQ(r["value"], std::string("Command ") + c.command + " not allowed by ACL") << c.window;
  }
  // The application's own commands need no permission.
  r = run("return await call('opened_files_take', {});", "prompter");
  EXPECT_TRUE(r["value"].is_array()) << r;
}

// Three ways out of the library are tried: a .. step, a symlink inside the library that points at
// crash-reports, and an absolute system path. Each must fail with a message containing "isn't
// allowed".
TEST_F(PluginsE2E, FilesystemScopeRefusesEscapes) {
  start();
  fsys::create_directories(data / "crash-reports");
  std::ofstream(data / "crash-reports/r.json") << "{}";
  fsys::create_directory_symlink(data / "crash-reports", library / "reports");
  for (auto& path : {(library / "../crash-reports/r.json").string(), (library / "reports/r.json").string(),
                     std::string("/etc/passwd")}) {
    Json r = run("return await call('plugin:fs|read_file', {path: " + js(path) + "});");
    EXPECT_EQ(r["ok"], false) << path;
    EXPECT_NE(r["value"].get<std::string>().find("isn't allowed"), std::string::npos) << r;
  }
  // A path under a dot-directory in the library answers false from exists rather than an error.
  Json r = run("return await call('plugin:fs|exists', {path: " + js((library / ".hidden/x").string()) + "});");
  EXPECT_EQ(r["value"], false);
}

TEST_F(PluginsE2E, AGigabyteFileWrittenAndReadBackInSlices) {
  start();
  std::string path = (library / "Recordings/big.bin").string();
  // Slices are a random block stamped with their index; each slice's SHA-256 is kept when
  // it is written and compared when it is read back. Writes go through plugin:fs|write;
  // reads through plugin:fs|read on the loopback road, and some on the app scheme as well.
  Json r = run(R"JS(
const path = )JS" + js(path) + R"JS(;
const SLICE = 4 << 20, COUNT = 256;
const base = new Uint8Array(SLICE);
for (let o = 0; o < SLICE; o += 65536) crypto.getRandomValues(base.subarray(o, o + 65536));
const slice = (i) => { const b = base.slice(); const v = new DataView(b.buffer); v.setUint32(0, i); v.setUint32(SLICE / 2, i); v.setUint32(SLICE - 4, i); return b; };
const hex = async (b) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b)), x => x.toString(16).padStart(2, '0')).join('');
const m = await call('plugin:fs|mkdir', {path: path.slice(0, path.lastIndexOf('/')), options: {recursive: true}});
if (!m.ok) return {step: 'mkdir', m};
const w = await call('plugin:fs|open', {path, options: {write: true, create: true, truncate: true}});
if (!w.ok) return {step: 'open', w};
const sums = [];
const t0 = performance.now();
for (let i = 0; i < COUNT; i++) {
  const b = slice(i);
  sums.push(await hex(b));
  const res = await call('plugin:fs|write', null, b, {'X-Fs-Rid': String(w.value)});
  if (!res.ok || res.value !== SLICE) return {step: 'write', i, res};
}
const writeMs = performance.now() - t0;
await call('plugin:resources|close', {rid: w.value});
const st = await call('plugin:fs|stat', {path});
const rd = await call('plugin:fs|open', {path, options: {read: true}});
const road = JSON.parse((await window.webkit.messageHandlers.webhost.postMessage({cmd: '__webhost_road'})).slice(1));
let bad = -1, slices = 0;
const t1 = performance.now();
for (let i = 0; i < COUNT; i++) {
  const viaCommand = i % 64 === 0 || i === COUNT - 1;
  let bytes;
  if (viaCommand) {
    const res = await call('plugin:fs|read', {rid: rd.value, len: SLICE});
    if (!res.ok) return {step: 'read', i, res};
    bytes = res.bytes;
  } else {
    const res = await fetch(road.base + encodeURIComponent('plugin:fs|read'), {method: 'POST',
      headers: {'X-Ipc-Token': road.token, 'Content-Type': 'application/json'}, body: JSON.stringify({rid: rd.value, len: SLICE})});
    if (!res.ok) return {step: 'loopback read', i, status: res.status, text: await res.text()};
    bytes = new Uint8Array(await res.arrayBuffer());
  }
  if (bytes.length !== SLICE || (await hex(bytes)) !== sums[i]) { bad = i; break; }
  slices++;
}
const readMs = performance.now() - t1;
const tail = await call('plugin:fs|read', {rid: rd.value, len: SLICE});
await call('plugin:resources|close', {rid: rd.value});
return {size: st.value.size, slices, bad, tail: tail.bytes.length, writeMs, readMs};
)JS", "main", 280s);
  // 256 slices of 4 MiB (4 << 20) make 1 << 30 bytes. Slices 0, 64, 128, 192 and 255 come back
  // through call; the other 251 come through fetch on the road.
  EXPECT_EQ(r["size"], 1ull << 30) << r;
  EXPECT_EQ(r["slices"], 256) << r;
  EXPECT_EQ(r["bad"], -1);
  EXPECT_EQ(r["tail"], 0);  // at the end a read answers no bytes
  std::cout << "1 GiB: written through plugin:fs|write in " << r["writeMs"] << " ms, read back in " << r["readMs"]
            << " ms" << std::endl;
  EXPECT_EQ(fsys::file_size(path), 1ull << 30);
  // Removed here so the gigabyte does not stay in the library once the test ends.
  fsys::remove(path);
}

// The clip is 10 s of 320x240 at 25 fps with a keyframe every 25 frames, one each second, so a
// seek to 7.5 s has a nearby keyframe.
TEST_F(PluginsE2E, LibraryVideoSeeksThroughTheAssetProtocol) {
  start();
  auto video = library / "Recordings/Video/clip.webm";
  fsys::create_directories(video.parent_path());
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=duration=10:size=320x240:rate=25 -c:v libvpx -b:v 300k -g 25 '" +
                         video.string() + "'").c_str()),
            0);
  Json r = run(R"JS(
const path = )JS" + js(video.string()) + R"JS(;
const url = window.__webhostAssets.base + encodeURIComponent(path) + '?v=1';
const head = await fetch(url, {headers: {Range: 'bytes=100-199'}});
const partial = {status: head.status, range: head.headers.get('Content-Range'), len: (await head.arrayBuffer()).byteLength};
const outside = await fetch(window.__webhostAssets.base + encodeURIComponent('/etc/passwd'));
const v = document.createElement('video');
v.muted = true;
document.body.appendChild(v);
const wait = (ev) => new Promise((ok, no) => { v.addEventListener(ev, ok, {once: true}); v.addEventListener('error', () => no(new Error('media error ' + (v.error && v.error.code))), {once: true}); });
const meta = wait('loadedmetadata');
v.src = url;
await meta;
const seeked = wait('seeked');
v.currentTime = 7.5;
await seeked;
return {partial, outside: outside.status, duration: v.duration, time: v.currentTime, base: window.__webhostAssets.base};
)JS");
  // Range bytes=100-199 is inclusive, so 100 bytes and a 206 with a matching Content-Range are
  // expected.
  EXPECT_EQ(r["partial"]["status"], 206) << r;
  EXPECT_EQ(r["partial"]["len"], 100);
  EXPECT_TRUE(r["partial"]["range"].get<std::string>().starts_with("bytes 100-199/")) << r;
  // An absolute path outside the library is answered 403 by the asset server.
  EXPECT_EQ(r["outside"], 403);
  EXPECT_NEAR(r["duration"].get<double>(), 10.0, 0.5);
  EXPECT_NEAR(r["time"].get<double>(), 7.5, 0.5);
  EXPECT_TRUE(r["base"].get<std::string>().starts_with("http://127.0.0.1:"));
}

// After a reload the page gets a new asset base, and the old base must stop serving (404) while
// the new one serves the same file.
TEST_F(PluginsE2E, EachPageLoadGetsAMediaAddressOfItsOwnAndTheOldOneEnds) {
  start();
  auto note = library / "Scripts/note.txt";
  fsys::create_directories(note.parent_path());
  std::ofstream(note) << "hello";
  const std::string fetch_note = R"JS(
const path = )JS" + js(note.string()) + R"JS(;
const get = async (base) => { const r = await fetch(base + encodeURIComponent(path)); return {status: r.status, text: r.ok ? await r.text() : ''}; };
)JS";
  Json first = run(fetch_note + "return {base: window.__webhostAssets.base, note: await get(window.__webhostAssets.base)};");
  std::string old_base = first["base"];
  EXPECT_EQ(first["note"]["status"], 200) << first;
  EXPECT_EQ(first["note"]["text"], "hello");
  // The address is the one server's, with this page's own token in it.
  EXPECT_TRUE(old_base.starts_with("http://127.0.0.1:")) << old_base;
  EXPECT_NE(old_base.find("/asset/"), std::string::npos) << old_base;

  // The reload is deferred with setTimeout so that this script can return true before the page
  // goes away.
  run("setTimeout(() => location.reload(), 0); return true;");
  // The wait also requires the base to differ from old_base, so the second fetch cannot run
  // against the first page's address.
  ASSERT_TRUE(host->wait_until("main", "return document.readyState === 'complete' && !!window.__webhost && "
                                       "!!window.__webhostAssets && window.__webhostAssets.base !== " + js(old_base),
                               60s))
      << host->output();
  Json second = run(fetch_note + "return {base: window.__webhostAssets.base, note: await get(window.__webhostAssets.base), "
                                 "old: await get(" + js(old_base) + ")};");
  EXPECT_EQ(second["note"]["status"], 200) << second;
  EXPECT_EQ(second["note"]["text"], "hello");
  EXPECT_EQ(second["old"]["status"], 404) << "the replaced page's address ends with it";
  // Everything before "/asset/" is the scheme, host and port, so equal prefixes mean the same
  // server answered both page loads.
  EXPECT_EQ(second["base"].get<std::string>().substr(0, old_base.find("/asset/")), old_base.substr(0, old_base.find("/asset/")))
      << "the same server";
}

TEST_F(PluginsE2E, SidecarProgressArrivesWhileItRunsAndOtherProgramsAreRefused) {
  start();
  // At the first progress line the page stops FFmpeg: if that line had come only at the
  // end, the process would have exited on its own instead of by the signal.
  Json r = run(R"JS(
let pid = null, resolveDone;
const done = new Promise((ok) => resolveDone = ok);
const lines = [];
const onEvent = channel(async (m) => {
  lines.push(m);
  if (m.event === 'Stderr' && m.payload.startsWith('frame=') && lines.filter(l => l.payload && String(l.payload).startsWith('frame=')).length === 1) {
    while (pid === null) await new Promise(r => setTimeout(r, 10));
    await call('plugin:shell|kill', {cmd: 'killChild', pid});
  }
  if (m.event === 'Terminated') resolveDone(m.payload);
});
const res = await call('plugin:shell|spawn', {program: 'bin/quorvel-ffmpeg', args: ['-hide_banner', '-nostdin', '-re', '-f', 'lavfi', '-i', 'testsrc=duration=60:size=160x120:rate=25', '-f', 'null', '-'], options: {sidecar: true}, onEvent});
if (!res.ok) return {spawn: res};
pid = res.value;
const end = await done;
const sh = await call('plugin:shell|spawn', {program: 'sh', args: ['-c', 'id'], options: {}, onEvent: channel(() => {})});
const abs = await call('plugin:shell|execute', {program: '/usr/bin/ffmpeg', args: ['-version'], options: {sidecar: true}});
const exe = await call('plugin:shell|execute', {program: 'bin/quorvel-ffmpeg', args: ['-hide_banner', '-version'], options: {sidecar: true}});
return {end, progress: lines.filter(l => l.event === 'Stderr' && l.payload.startsWith('frame=')).length, sh, abs, exe: {ok: exe.ok, code: exe.value.code}};
)JS");
  // 9 is SIGKILL. With -re the 60-second source plays in real time, so an exit by signal shows the
  // kill came from the first progress line, not from the end of the run.
  EXPECT_EQ(r["end"]["signal"], 9) << r;
  EXPECT_GE(r["progress"], 1);
  // A plain shell program, an absolute sidecar path and a bundled sidecar are tried in turn: the
  // first two must be refused, and only the bundled one runs, exiting 0.
  EXPECT_EQ(r["sh"]["ok"], false);
  EXPECT_NE(r["sh"]["value"].get<std::string>().find("isn't allowed"), std::string::npos);
  EXPECT_EQ(r["abs"]["ok"], false);
  EXPECT_EQ(r["exe"]["code"], 0);
}

// A fake xdg-open goes first on PATH; it appends its first argument, one per line, to opened.txt,
// so the log shows exactly what the host handed over.
TEST_F(PluginsE2E, OpenerRefusesFilesAndScriptsAndHandsWebLinksOver) {
  auto bin = fsys::temp_directory_path() / ("fake-xdg-" + std::to_string(::getpid()));
  fsys::create_directories(bin);
  auto log = bin / "opened.txt";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  }
  // owner_all makes the script executable, which the PATH lookup needs.
  fsys::permissions(bin / "xdg-open", fsys::perms::owner_all);
  start({{"PATH", bin.string() + ":" + std::getenv("PATH")}});
  // A file URL, a javascript: URL and a settings URL must each be refused, and none may reach the
  // log.
  for (auto* url : {"file:///etc/passwd", "javascript:alert(1)", "ms-settings:privacy-microphone"}) {
    Json r = run(std::string("return await call('plugin:opener|open_url', {url: ") + js(url) + "});");
    EXPECT_EQ(r["ok"], false) << url;
  }
  Json r = run("return await call('plugin:opener|open_url', {url: 'https://example.com/help?x=1'});");
  EXPECT_EQ(r["ok"], true) << r;
  // A ctrl-click on a link goes the same road.
  run("const a = document.createElement('a'); a.href = 'mailto:hi@example.com'; a.textContent = 'x'; document.body.appendChild(a);"
      "a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, ctrlKey: true, button: 0})); return true;");
  // An empty evaluation serves as a round trip, so the click has been dispatched before the log is
  // polled.
  ASSERT_TRUE(host->wait_until("main", "return true", 5s));
  std::string all;
  // Polls for at most 400 × 50 ms, 20 s, since the opener runs asynchronously and the mailto link
  // is the last thing it writes.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(log);
    all.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find("mailto:") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(all.find("https://example.com/help?x=1\n"), std::string::npos) << all;
  EXPECT_NE(all.find("mailto:hi@example.com\n"), std::string::npos) << all;
  // Nothing containing passwd may reach the opener, so the refused file URL was never handed over.
  EXPECT_EQ(all.find("passwd"), std::string::npos);
  host->terminate();  // it runs programs from `bin`
  fsys::remove_all(bin);
}

// A second process on the same home, without the control channel and with a deep-link argument,
// must pass its launch to the running instance and exit 0.
TEST_F(PluginsE2E, ASecondLaunchHandsOverAndExitsZero) {
  start();
  HostProcess::Options o{QUORVEL_EXE};
  o.home = host->home();
  o.control = false;
  o.args = {"quorvel://j/abcdefghijklmnop"};
  HostProcess second(o);
  ASSERT_TRUE(second.start());
  auto code = second.wait_exit(120s);
  ASSERT_TRUE(code.has_value()) << second.output();
  EXPECT_EQ(*code, 0) << second.output();
  // The first instance is still there and answering; the second opened nothing.
  EXPECT_TRUE(host->wait_until("main", "return !!window.__webhost", 20s));
  // No window labelled second appears, so the hand-over opened nothing new in the first instance.
  for (auto& w : host->windows()) EXPECT_NE(w["label"], "second");
}

}  // namespace
