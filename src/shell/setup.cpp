#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "updater.h"

#include "crash_log/crash_log.h"
#include "host_config.h"
#include "shell.h"

namespace quorvel {

namespace {

// The character starting at byte `i`, with its length; length 0 where the bytes aren't UTF-8.
char32_t decode_at(const std::string& s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return len = 1, c;
  int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return len = 0, 0;
  char32_t v = c & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return len = 0, 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  len = static_cast<std::size_t>(n);
  return v;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Waits for one job on the first thread and answers its result.
bool ask_on_main(webhost::App& app, std::function<bool()> job) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false, value = false;
  };
  auto answer = std::make_shared<Answer>();
  app.run_on_main([answer, job = std::move(job)] {
    bool v = job();
    std::lock_guard lock(answer->mutex);
    answer->value = v;
    answer->ready = true;
    answer->cv.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  answer->cv.wait(lock, [&] { return answer->ready; });
  return answer->value;
}

// Switches for end-to-end tests, read from the environment, which no page can set.
[[maybe_unused]] bool test_switch(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}

}  // namespace

std::string trim_unicode_space(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t len = 0;
    char32_t c = decode_at(text, begin, len);
    if (len == 0 || !unicode_space(c)) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    char32_t c = decode_at(text, start, len);
    if (len == 0 || start + len != end || !unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool updater_wanted(const webhost::Json& plugins) {
  if (!plugins.is_object() || !plugins.contains("updater")) return false;
  const auto& updater = plugins["updater"];
  if (!updater.is_object()) return false;
  std::string key = updater.contains("pubkey") && updater["pubkey"].is_string() ? updater["pubkey"].get<std::string>() : "";
  if (!updater.contains("endpoints") || !updater["endpoints"].is_array()) return false;
  return !updater["endpoints"].empty() && !trim_unicode_space(key).empty();
}

std::optional<webhost::Plugin> make_updater_plugin(const webhost::Json& plugins) {
  // The updater reads its own settings.
  return webhost::plugins::updater(plugins["updater"]);
}

webhost::WindowConfig splash_window_config() {
  webhost::WindowConfig splash;
  splash.label = "splash";
  splash.url = "splash.html";
  splash.title = kProductName;
  splash.width = 360;
  splash.height = 240;
  splash.resizable = false;
  splash.decorations = false;
  splash.center = true;
  splash.visible = true;
  splash.skip_taskbar = true;
  splash.background = webhost::Rgba{0, 0, 0, 255};
  return splash;
}

void splash_handover_thread(webhost::App& app) {
  using namespace std::chrono;
  auto start = steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(milliseconds(50));
    bool late = steady_clock::now() - start >= seconds(2);
    bool done = ask_on_main(app, [&app, late] {
      auto* main = app.window("main");
      bool handed_over = main && main->visible();
      if (!handed_over && late) {
        if (main) main->show();
        handed_over = true;
      }
      if (handed_over)
        if (auto* splash = app.window("splash")) splash->close();
      return handed_over;
    });
    if (done) return;
  }
}

webhost::Status setup_app(webhost::App& app) {
  auto data = app.data_dir();
  if (!data) return data.error();

  crash_log::install_crash_log(*data / "crash-reports", app.config().version);

  // A splash that can't be built only means there is none.
  (void)app.create_window(splash_window_config());

  try {
    std::thread([&app] {
      pthread_setname_np(pthread_self(), "splash-handover");
      splash_handover_thread(app);
    }).detach();
  } catch (const std::system_error&) {
    crash_log::panic("failed to spawn thread");
  }

  if (updater_wanted(app.config().plugins)) {
    if (auto updater = make_updater_plugin(app.config().plugins)) {
      if (auto added = app.add_plugin(std::move(*updater)); !added) return added;
    }
  }
  return {};
}

// Scripts for end-to-end runs, each installed only when the environment names it:
// QUORVEL_TEST_HOLD_MAIN swallows the main page's own requests to show or focus its window
// (focusing shows it too), so the splash watcher's fallback can be seen;
// QUORVEL_TEST_RECORD_IPC keeps every command's answer in `window.__ipcLog`, so a test sees
// what the page itself took. Both cover the roads of commands: the message handler, and
// fetch to the app scheme or to the host's loopback road. QUORVEL_TEST_SERVICE_URL points the
// page at a service stand-in on this computer, and admits its live socket.
constexpr const char* kIpcRoads = R"JS(
  const bridge = window.__webhost;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.webhost;
  const wrapMessages = (wrap) => {
    if (!handler) return;
    const post = handler.postMessage.bind(handler);
    Object.defineProperty(handler, 'postMessage', { value: (m) => wrap(m.cmd, () => post(m)), configurable: true });
  };
  const wrapFetch = (wrap) => {
    const real = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = typeof input === 'string' ? input : input && input.url;
      if (typeof url !== 'string') return real(input, init);
      const road = url.startsWith(bridge.ipcBase) ? bridge.ipcBase : (/^http:\/\/127\.0\.0\.1:\d+\/ipc\//.exec(url) || [])[0];
      if (!road) return real(input, init);
      return wrap(decodeURIComponent(url.slice(road.length)), () => real(input, init), true);
    };
  };
)JS";

std::optional<std::string> test_service_origin() {
#if !WEBHOST_TEST_SEAMS
  return std::nullopt;
#else
  const char* v = std::getenv("QUORVEL_TEST_SERVICE_URL");
  return v ? loopback_service_origin(v) : std::nullopt;
#endif
}

std::optional<webhost::Plugin> test_switches_plugin() {
#if !WEBHOST_TEST_SEAMS
  return std::nullopt;  // a release build carries none
#else
  bool hold = test_switch("QUORVEL_TEST_HOLD_MAIN"), record = test_switch("QUORVEL_TEST_RECORD_IPC");
  auto service = test_service_origin();
  if (!hold && !record && !service) return std::nullopt;
  webhost::Plugin plugin("test-switches");
  // The checked origin holds no quote or backslash, so it sits in the script as it is.
  if (service) plugin.js_init_script("window.__quorvelTestService = '" + *service + "';");
  if (record)
    plugin.js_init_script(std::string("(function () {\n  if (!window.__webhost) return;") + kIpcRoads + R"JS(
  window.__ipcLog = [];
  const note = (cmd, ok, text) => window.__ipcLog.push({ cmd, ok, text });
  wrapMessages((cmd, go) => go().then((reply) => {
    if (typeof reply === 'string') note(cmd, reply[0] !== 'E', reply.slice(1));
    return reply;
  }));
  wrapFetch((cmd, go) => go().then((res) => {
    res.clone().text().then((text) => note(cmd, res.ok, text), () => {});
    return res;
  }));
})();)JS");
  if (hold)
    plugin.js_init_script(std::string("(function () {\n  if (!window.__webhost || window.__webhost.label !== 'main') return;") +
                          kIpcRoads + R"JS(
  const held = (cmd) => cmd === 'plugin:window|show' || cmd === 'plugin:window|set_focus';
  wrapMessages((cmd, go) => (held(cmd) ? Promise.resolve('Jnull') : go()));
  wrapFetch((cmd, go) => (held(cmd)
    ? Promise.resolve(new Response('null', { status: 200, headers: { 'Content-Type': 'application/json', 'X-Ipc-Kind': 'json' } }))
    : go()));
})();)JS");
  return plugin;
#endif
}

}  // namespace quorvel
