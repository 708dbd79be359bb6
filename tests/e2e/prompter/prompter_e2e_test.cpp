// The prompter in the real host: its window opens from the main window, the speech plugin
// hears a private PulseAudio microphone fed with a spoken script, the screen follows a
// replayed reading to its last word, and the windows' places survive a restart.
#include <gtest/gtest.h>

#include "folder.h"
#include "host_driver.h"
#include "test_model.h"
#include "window_places/places.h"

// After the project's headers: Xlib's macros (Status, Bool) would clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace e2e;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const char* kIdentifier = "com.quorvelworks.quorvel";
const char* kScript =
    "Good morning, and welcome to the show.\n\n"
    "Today we talk about rivers, bridges and the people who build them.\n\n"
    "Thank you for listening.";

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawn_args(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra = {}) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (auto& [k, v] : extra) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
  return pid;
}

fs::path fresh_home(const std::string& name) {
  fs::path home = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  return home;
}

fs::path data_dir(const fs::path& home) { return home / "data" / kIdentifier; }

// The page-side steps every test uses.
const char* kOpenPrompter = R"JS(
const s = await window.quorvelServices();
await s.prompter.openPrompterWindow({ onTop: true, display: '', hidden: true });
return true;
)JS";

// Finds a top-level X window by its title on the test display.
class X11 {
 public:
  X11() : display_(XOpenDisplay(e2e::Display::get().c_str())) {}
  ~X11() {
    if (display_) XCloseDisplay(display_);
  }
  ::Window find(const std::string& title) {
    ::Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name) {
          // The main window's title leads with the view it shows ("Create · Quorvel"); the
          // separator reaches X in Latin-1, so only the last word is compared.
          std::string n = name;
          if (n == title || n.ends_with(" " + title)) found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    return found;
  }
  void move_resize(::Window w, int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(display_, w, x, y, width, height);
    XSync(display_, False);
  }
  // Position on the root window and size.
  void geometry(::Window w, int& x, int& y, unsigned& width, unsigned& height) {
    ::Window root, child;
    int lx, ly;
    unsigned border, depth;
    XGetGeometry(display_, w, &root, &lx, &ly, &width, &height, &border, &depth);
    XTranslateCoordinates(display_, w, root, 0, 0, &x, &y, &child);
  }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  ::Display* display_;
};

class PrompterE2E : public ::testing::Test {
 protected:
  std::unique_ptr<HostProcess> start(const fs::path& home, std::map<std::string, std::string> env = {}) {
    env["OMP_WAIT_POLICY"] = "passive";
    auto host = std::make_unique<HostProcess>(HostProcess::Options{QUORVEL_EXE, {}, env, home});
    EXPECT_TRUE(host->start()) << host->output();
    EXPECT_TRUE(host->wait_until("main", "return document.readyState === 'complete' && !!window.quorvelServices", 60s))
        << host->output();
    return host;
  }
  // As the user closes it: the close request, then the other windows follow.
  void close_main(HostProcess& host) {
    host.eval("main",
              "fetch(window.__webhost.ipcBase + encodeURIComponent('plugin:window|close'), {method: 'POST', body: '{}'});"
              " return true;",
              5s);
  }
  Json run(HostProcess& host, const std::string& window, const std::string& script) {
    auto r = host.eval(window, script, 60s);
    EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
    return r.value;
  }
};

TEST_F(PrompterE2E, ListensThroughTheSpeechPluginAndFollowsAReplayedReading) {
  if (!on_path("pulseaudio") || !on_path("paplay") || !on_path("espeak-ng"))
    GTEST_SKIP() << "pulseaudio, paplay and espeak-ng are needed";
  fs::path home = fresh_home("prompter-e2e");
  // A private microphone: a null sink whose monitor is remapped as a source.
  const std::string socket = (home / "pulse").string();
  pid_t pulse = spawn_args({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                            "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                            "module-null-sink sink_name=vsink rate=16000 channels=1", "-L",
                            "module-remap-source source_name=vmic master=vsink.monitor"},
                           {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", (home / "run").string()}});
  ASSERT_GT(pulse, 0);
  struct Stop {
    pid_t pid;
    void end() {
      if (pid <= 0) return;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    ~Stop() { end(); }
  } stop_pulse{pulse};
  for (int i = 0; i < 300 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(socket));
  const fs::path wav = home / "reading.wav";
  std::string say = "espeak-ng -w '" + wav.string() + "' \"$(cat '" + (home / "script.txt").string() + "')\" >/dev/null 2>&1";
  write_file(home / "script.txt", kScript);
  ASSERT_EQ(std::system(say.c_str()), 0);

  fs::create_directories(data_dir(home) / "speech-models");
  ASSERT_TRUE(testmodel::write_model((data_dir(home) / "speech-models" / "ggml-base.en.bin").string()));
  write_file(data_dir(home) / "library" / "Scripts" / "Welcome.txt", kScript);

  auto host = start(home, {{"PULSE_SERVER", "unix:" + socket}, {"TP_SPEECH_INPUT_DEVICE", "vmic"}});
  // The speech language of both windows.
  run(*host, "main", "localStorage.setItem('speech.language', 'en-US'); return true;");
  ASSERT_EQ(run(*host, "main", kOpenPrompter), true);
  ASSERT_TRUE(host->wait_window("prompter", true, 60s)) << host->output();
  // The speech road through the real plugin, on a prompter screen of the main window.
  run(*host, "main", R"JS(
const s = await window.quorvelServices();
window.__heard = 0;
s.prompter.readingHooks.heard = () => { window.__heard++; };
const holder = document.createElement('div');
holder.id = 'live';
holder.style.cssText = 'position:fixed;inset:0;z-index:100;background:#fff';
document.body.append(holder);
window.__live = s.prompter.mountPrompterScreen(holder, { 'Scripts/Welcome.txt': )JS" + Json(kScript).dump() + R"JS( });
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
while (!holder.querySelector('[data-i="0"]')) await wait(20);
// Listening can start once the first availability check has answered.
while (holder.querySelector('[data-testid="prompter-play"]').disabled) await wait(20);
holder.querySelector('[data-testid="prompter-play"]').click();
return true;
)JS");
  ASSERT_TRUE(host->wait_until("main",
                               "return (document.querySelector('[data-testid=\"prompter-status\"]')?.textContent || '')"
                               ".includes('Listening.');",
                               60s))
      << host->output();
  pid_t player = spawn_args({"paplay", "--device=vsink", wav.string()}, {{"PULSE_SERVER", "unix:" + socket}});
  ASSERT_GT(player, 0);
  // Partials and finals arrive while the reading plays (the random model hears nonsense).
  EXPECT_TRUE(host->wait_until("main", "return window.__heard > 0;", 120s)) << host->output();
  waitpid(player, nullptr, 0);
  Json status = run(*host, "main", "return document.querySelector('[data-testid=\"prompter-status\"]').textContent;");
  EXPECT_FALSE(status.get<std::string>().empty());
  run(*host, "main", "window.__live.unmount(); document.getElementById('live').remove(); return true;");

  // A replayed reading through a driven recogniser, in the prompter window over the library's
  // script: the highlight reaches the last word and never passes a word not yet said.
  const std::string reading = R"JS(
const words = window.__replay.words, driven = window.__replay.driven, holder = window.__replay.holder;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const check = () => {
  const i = Number(holder.querySelector('.current')?.getAttribute('data-i') ?? -1);
  if (i > window.__replay.said) window.__replay.passed++;  // the pacer may lead by one word, never more
};
const timer = setInterval(check, 5);
for (let k = window.__replay.next; k < Math.min(words.length, window.__replay.next + UPTO); k++) {
  const heard = words.slice(window.__replay.finals, k + 1).join(' ');
  window.__replay.said = k + 1;
  driven().partial(heard);
  await wait(120);
  if ((k + 1) % 6 === 0 || k === words.length - 1) {
    driven().final(heard);
    window.__replay.finals = k + 1;
    await wait(60);
  }
}
window.__replay.next = Math.min(words.length, window.__replay.next + UPTO);
await wait(1500);
clearInterval(timer);
check();
return { last: Number(holder.querySelector('.current')?.getAttribute('data-i') ?? -1), words: words.length,
         passed: window.__replay.passed };
)JS";
  auto upto = [&](int n) {
    return run(*host, "prompter", "const UPTO = " + std::to_string(n) + ";\n" + reading);
  };
  ASSERT_EQ(run(*host, "prompter", R"JS(
const s = await window.quorvelServices();
const driven = s.prompter.useDrivenRecognizer();
const holder = document.createElement('div');
holder.style.cssText = 'position:fixed;inset:0;z-index:100;background:var(--sl-color-neutral-0, #fff)';
document.body.append(holder);
const screen = s.prompter.mountPrompterScreen(holder, null);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
while (!holder.querySelector('[data-i="0"]')) await wait(20);
const words = [...holder.querySelectorAll('[data-i]')].map((w) => w.textContent);
s.prompter.updatePrompterSettings({ mode: 'voice' });
while (holder.querySelector('[data-testid="prompter-play"]').disabled) await wait(20);
holder.querySelector('[data-testid="prompter-play"]').click();
while (!driven() || !driven().running) await wait(20);
window.__replay = { words, driven, holder, screen, said: 0, finals: 0, next: 0, passed: 0 };
await fetch(window.__webhost.ipcBase + encodeURIComponent('plugin:window|show'), { method: 'POST', body: '{}' });
return words.length > 0;
)JS"),
            true);
  Json half = upto(12);
  // Twelve words said: the highlight is on the twelfth, or the pacer's one word ahead.
  EXPECT_GE(half["last"].get<int>(), 11) << half.dump();
  EXPECT_LE(half["last"].get<int>(), 12) << half.dump();
  // A picture of the prompter window as the reader sees it, part way through.
  if (on_path("ffmpeg") && std::getenv("PROMPTER_SHOT")) {
    std::string shot = std::string("ffmpeg -loglevel error -y -f x11grab -i ") + e2e::Display::get() + " -frames:v 1 '" +
                       std::getenv("PROMPTER_SHOT") + "'";
    EXPECT_EQ(std::system(shot.c_str()), 0);
  }
  Json replay = upto(1000);
  EXPECT_EQ(replay["last"], replay["words"].get<int>() - 1) << replay.dump();
  EXPECT_EQ(replay["passed"], 0) << replay.dump();
  // The screen over the library shares its choice of script; nothing points at a file that isn't there.
  EXPECT_EQ(run(*host, "prompter", "return JSON.parse(localStorage.getItem('prompter.settings')).scriptPath;"),
            "Scripts/Welcome.txt");
  EXPECT_EQ(run(*host, "prompter", "return document.querySelectorAll('sl-alert[open]').length;"), 0);

  // Everything started here ends before its folder goes.
  host->terminate();
  stop_pulse.end();
  fs::remove_all(home);
}

TEST_F(PrompterE2E, WindowPlacesSurviveARestart) {
  X11 x;
  ASSERT_TRUE(x) << "no X display";
  fs::path home = fresh_home("places-e2e");
  const fs::path file = data_dir(home) / "window-places.json";
  {
    auto host = start(home);
    ASSERT_EQ(run(*host, "main", kOpenPrompter), true);
    ASSERT_TRUE(host->wait_window("prompter", true, 60s)) << host->output();
    ::Window main = 0, prompter = 0;
    for (int i = 0; i < 200 && (!main || !prompter); ++i) {
      main = x.find("Quorvel");
      prompter = x.find("Prompter");
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(main && prompter);
    x.move_resize(main, 120, 90, 900, 640);
    x.move_resize(prompter, 300, 500, 700, 300);
    // The host sees the moves before the close.
    const std::string where =
        "return await fetch(window.__webhost.ipcBase + encodeURIComponent('plugin:window|outer_position'), "
        "{method: 'POST', body: '{}'}).then((r) => r.json());";
    Json at, prompter_at;
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
      at = run(*host, "main", where);
      prompter_at = run(*host, "prompter", where);
      if (at == Json{{"x", 120}, {"y", 90}} && prompter_at == Json{{"x", 300}, {"y", 500}}) break;
    }
    EXPECT_EQ(at, (Json{{"x", 120}, {"y", 90}}));
    EXPECT_EQ(prompter_at, (Json{{"x", 300}, {"y", 500}}));
    close_main(*host);
    auto code = host->wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << host->output();
  }
  const std::string text = read_file(file);
  EXPECT_EQ(text,
            "{\n"
            "  \"main\": {\n    \"width\": 900,\n    \"height\": 640,\n    \"x\": 120,\n    \"y\": 90\n  },\n"
            "  \"prompter\": {\n    \"width\": 700,\n    \"height\": 300,\n    \"x\": 300,\n    \"y\": 500\n  }\n"
            "}");

  // Started again, both come back where they were.
  {
    auto host = start(home);
    ASSERT_EQ(run(*host, "main", kOpenPrompter), true);
    ASSERT_TRUE(host->wait_window("prompter", true, 60s)) << host->output();
    for (auto [title, ex, ey, ew, eh] : {std::tuple{"Quorvel", 120, 90, 900u, 640u}, std::tuple{"Prompter", 300, 500, 700u, 300u}}) {
      ::Window w = 0;
      for (int i = 0; i < 200 && !w; ++i, std::this_thread::sleep_for(50ms)) w = x.find(title);
      ASSERT_TRUE(w) << title;
      int gx = 0, gy = 0;
      unsigned gw = 0, gh = 0;
      for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms)) {
        x.geometry(w, gx, gy, gw, gh);
        if (gx == ex && gy == ey && gw == ew && gh == eh) break;
      }
      EXPECT_EQ(std::tuple(gx, gy, gw, gh), std::tuple(ex, ey, ew, eh)) << title;
    }
    host->terminate();
  }

  // A damaged file is ignored and written anew at the next close.
  write_file(file, "{\"main\": {\"width\": 800.5}}");
  {
    auto host = start(home);
    // Closed once it is on screen, as a person would.
    ASSERT_TRUE(host->wait_window("main", true, 60s)) << host->output();
    close_main(*host);
    ASSERT_TRUE(host->wait_exit(30s).has_value()) << host->output();
  }
  auto places = window_places::parse_window_places(std::string_view(read_file(file)));
  ASSERT_TRUE(places) << read_file(file);
  EXPECT_TRUE(places->count("main"));
  fs::remove_all(home);
}

}  // namespace
