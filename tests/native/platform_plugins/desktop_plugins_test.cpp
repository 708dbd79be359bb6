/*
 * Exercises the desktop plugins through a TestApp and their helper functions. It covers the URL
 * check and the hand-off to xdg-open, deep-link acceptance and delivery, single-instance locking
 * with argument hand-over through a private runtime folder, process exit and restart, window
 * config validation, app folder resolution, and dialog request parsing. Plugin commands are
 * invoked with app.call, passing the plugin, the command, JSON arguments and, optionally, a window
 * label. Tests that change PATH or XDG_RUNTIME_DIR set them back afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "deep_link.h"
#include "dialog.h"
#include "opener.h"
#include "path_plugin.h"
#include "process_plugin.h"
#include "single_instance.h"
#include "test_app.h"
#include "window_plugins.h"

using namespace webhost;
using namespace webhost::plugins;
namespace fsys = std::filesystem;

namespace {

// Builds scope entries of the {"url": pattern} shape that scope values take.
std::vector<Json> urls(std::initializer_list<const char*> patterns) {
  std::vector<Json> out;
  for (auto* p : patterns) out.push_back({{"url", p}});
  return out;
}

TEST(Opener, OnlyWebMailAndPhoneAddressesInTheScope) {
  auto main_scope = urls({"mailto:*", "tel:*", "http://*", "https://*", "x-apple.systempreferences:*", "ms-settings:*"});
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://quorvel.app/help", true},
      {"http://example.com/a?b=c#d", true},
      {"HTTPS://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"ms-settings:privacy-microphone", false},  // no such target on this desktop
      {"x-apple.systempreferences:com.apple.preference", false},
      {"https:/no-host", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"quorvel://j/room", false},
      {"/relative", false},
      {"", false},
  };
  for (auto& c : cases) {
    auto r = check_url(c.url, main_scope);
    // r converts to bool like ok(), so the message is read only when the check failed.
    EXPECT_EQ(r.ok(), c.ok) << c.url << (r ? "" : ": " + r.message());
  }
  // The scope still counts: with no allowed patterns nothing opens.
  EXPECT_FALSE(check_url("https://quorvel.app", {}).ok());
  EXPECT_FALSE(check_url("https://quorvel.app", urls({"mailto:*"})).ok());
}

// A shell script named xdg-open is placed first on PATH and appends each argument it gets to
// log.txt. The scope gives main only https and other windows nothing. A space, a file URL and a
// call from prompter each fail, so the log must hold exactly one line.
TEST(Opener, OpenUrlHandsTheAddressToXdgOpen) {
  // A stand-in xdg-open that records its arguments.
  auto dir = fsys::temp_directory_path() / ("opener-" + std::to_string(::getpid()));
  fsys::create_directories(dir);
  auto log = dir / "log.txt";
  {
    std::ofstream s(dir / "xdg-open");
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n";
  }
  fsys::permissions(dir / "xdg-open", fsys::perms::owner_all);
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  webhost::testing::TestApp app;
  OpenerOptions options;
  options.scope = [](const std::string& window, const std::string&) {
    return window == "main" ? urls({"https://*"}) : std::vector<Json>{};
  };
  ASSERT_TRUE(app.add_plugin(opener(options)).ok());
  EXPECT_TRUE(app.call("opener", "open_url", {{"url", "https://example.com/a b"}}).is_error());
  Reply r = app.call("opener", "open_url", {{"url", "https://example.com/x?y=1"}});
  EXPECT_FALSE(r.is_error()) << r.json;
  EXPECT_TRUE(app.call("opener", "open_url", {{"url", "file:///etc/passwd"}}).is_error());
  EXPECT_TRUE(app.call("opener", "open_url", {{"url", "https://example.com/"}}, "prompter").is_error());
  // The launch may finish after the call returns, so the test polls for the log for up to 200 × 25
  // ms = 5 s.
  for (int i = 0; i < 200 && !fsys::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "https://example.com/x?y=1\n");
  ::setenv("PATH", old_path.c_str(), 1);
  fsys::remove_all(dir);
}

TEST(DeepLink, CurrentLinksAndTheNewUrlEvent) {
  auto config = std::make_shared<Config>();
  config->plugins = {{"deep-link", {{"desktop", {{"schemes", {"quorvel"}}}}}}};
  webhost::testing::TestApp app(config);
  ASSERT_TRUE(app.add_plugin(deep_link()).ok());
  EXPECT_EQ(app.call("deep-link", "get_current", Json::object()).json, nullptr);
  auto links = DeepLinks::of(app);
  ASSERT_TRUE(links);
  EXPECT_EQ(links->accept("QUORVEL://j/abcdefghijklmnop"), "quorvel://j/abcdefghijklmnop");
  EXPECT_EQ(links->accept("quorvel://signed-in?code=1"), "quorvel://signed-in?code=1");
  EXPECT_FALSE(links->accept("https://quorvel.app/j/abcdefghijklmnop"));
  EXPECT_FALSE(links->accept("/home/me/talk.mp4"));
  EXPECT_FALSE(links->accept("not a url"));
  deliver_links(app, {"quorvel://j/abcdefghijklmnop"});
  EXPECT_EQ(app.call("deep-link", "get_current", Json::object()).json, Json::array({"quorvel://j/abcdefghijklmnop"}));
  ASSERT_TRUE(app.wait_event([](auto& e) { return e.event == "deep-link://new-url"; }));
  EXPECT_EQ(app.events().back().payload, Json::array({"quorvel://j/abcdefghijklmnop"}));
}

// Points XDG_RUNTIME_DIR at a fresh owner-only folder named by pid. TearDown restores the old
// value, or unsets the variable when it had none.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = fsys::temp_directory_path() / ("si-" + std::to_string(::getpid()));
    fsys::remove_all(runtime);
    fsys::create_directories(runtime);
    fsys::permissions(runtime, fsys::perms::owner_all);
    old = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    if (old.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
    fsys::remove_all(runtime);
  }
  fsys::path runtime;
  std::string old;
};

// The plugin makes this app the primary instance. A second try_primary on the same folder
// therefore succeeds but returns false, because the lock is already held. hand_over delivers argv
// and cwd to the primary's callback, which fulfils the promise; the wait gives up after 30 s.
TEST_F(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  auto config = std::make_shared<Config>();
  config->identifier = "org.example.single";
  webhost::testing::TestApp app(config);
  std::promise<std::pair<std::vector<std::string>, std::string>> got;
  ASSERT_TRUE(app.add_plugin(single_instance([&](App&, std::vector<std::string> argv, std::string cwd) {
                                got.set_value({argv, cwd});
                              }))
                  .ok());
  auto dir = instance_dir("org.example.single");
  ASSERT_TRUE(dir.ok()) << dir.message();
  EXPECT_EQ(*dir, runtime / "org.example.single");
  // Masking with perms::all keeps only permission bits, which must be exactly owner read, write
  // and execute.
  EXPECT_EQ(fsys::status(*dir).permissions() & fsys::perms::all, fsys::perms::owner_all);
  // Another would-be first instance finds the lock taken.
  auto second = InstanceServer::try_primary(*dir);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  ASSERT_TRUE(hand_over(*dir, {"/opt/quorvel", "quorvel://j/abcdefghijklmnop", "talk.mp4"}, "/home/me").ok());
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [argv, cwd] = f.get();
  EXPECT_EQ(argv, (std::vector<std::string>{"/opt/quorvel", "quorvel://j/abcdefghijklmnop", "talk.mp4"}));
  EXPECT_EQ(cwd, "/home/me");
}

TEST_F(SingleInstance, NobodyListeningIsReportedAfterThePatience) {
  auto dir = instance_dir("org.example.none");
  ASSERT_TRUE(dir.ok());
  // With no primary listening, hand_over gives up after its 200 ms patience and reports failure.
  auto s = hand_over(*dir, {"x"}, "/", std::chrono::milliseconds(200));
  EXPECT_FALSE(s.ok());
}

TEST_F(SingleInstance, RefusesAFolderThatIsNotPrivate) {
  fsys::create_directories(runtime / "org.example.open");
  fsys::permissions(runtime / "org.example.open", fsys::perms::all);
  // A folder that already exists with every permission bit set is refused rather than used.
  EXPECT_FALSE(instance_dir("org.example.open").ok());
}

// exit records code 3 once the app drains its queue. restart runs the arranged callback exactly
// once and leaves exit code 0.
TEST(Process, ExitAndRestart) {
  webhost::testing::TestApp app;
  std::atomic<int> arranged{0};
  ASSERT_TRUE(app.add_plugin(process({[&] { ++arranged; }})).ok());
  EXPECT_FALSE(app.call("process", "exit", {{"code", 3}}).is_error());
  app.drain();  // the answer comes before the exit, in the same turn of the first thread
  EXPECT_EQ(app.exit_code(), 3);
  EXPECT_FALSE(app.call("process", "restart", Json::object()).is_error());
  app.drain();
  EXPECT_EQ(arranged, 1);
  EXPECT_EQ(app.exit_code(), 0);
}

// Relative app pages are accepted. Absolute web, protocol-relative, javascript: and file: URLs are
// refused, as are an empty label, a label with a space, and a non-numeric width.
TEST(WindowOptions, OnlyTheAppsOwnPages) {
  auto ok = window_config_from_json({{"label", "prompter"}, {"url", "index.html?window=prompter"}, {"width", 900},
                                     {"height", 600}, {"alwaysOnTop", true}});
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok->label, "prompter");
  EXPECT_TRUE(ok->always_on_top);
  for (auto* url : {"https://evil.example/", "//evil.example/", "javascript:alert(1)", "file:///etc/passwd"})
    EXPECT_FALSE(window_config_from_json({{"label", "x"}, {"url", url}}).ok()) << url;
  EXPECT_FALSE(window_config_from_json({{"label", ""}}).ok());
  EXPECT_FALSE(window_config_from_json({{"label", "a b"}}).ok());
  EXPECT_FALSE(window_config_from_json({{"label", "x"}, {"width", "wide"}}).ok());
}

// appData and appCache resolve under the app's folders, with a relative path joined on. An
// absolute path is refused. resource resolves under executable_dir()/resources, and unsupported
// names such as desktop are errors.
TEST(PathPlugin, AppFolders) {
  webhost::testing::TestApp app;
  ASSERT_TRUE(app.add_plugin(path_plugin()).ok());
  EXPECT_EQ(app.call("path", "resolve_directory", {{"directory", "appData"}}).json, app.data_dir()->string());
  EXPECT_EQ(app.call("path", "resolve_directory", {{"directory", "appCache"}, {"path", "previews/a"}}).json,
            (*app.cache_dir() / "previews/a").string());
  EXPECT_TRUE(app.call("path", "resolve_directory", {{"directory", "appData"}, {"path", "/etc"}}).is_error());
  EXPECT_EQ(app.call("path", "resolve_directory", {{"directory", "resource"}, {"path", "denoise"}}).json,
            (app.executable_dir() / "resources/denoise").string());
  EXPECT_TRUE(app.call("path", "resolve_directory", {{"directory", "desktop"}}).is_error());
}

// Extensions lose a leading dot but keep their case, so ".MOV" becomes "MOV". A value of the wrong
// JSON type is refused, and message_request accepts only known kinds.
TEST(DialogOptions, FiltersAndMessages) {
  auto r = file_dialog_request({{"multiple", true}, {"filters", {{{"name", "Media"}, {"extensions", {"mp4", ".MOV"}}}}}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->multiple);
  EXPECT_EQ(r->filters.at(0).extensions, (std::vector<std::string>{"mp4", "MOV"}));
  EXPECT_FALSE(file_dialog_request({{"filters", "mp4"}}).ok());
  EXPECT_FALSE(file_dialog_request({{"multiple", "yes"}}).ok());
  EXPECT_TRUE(message_request({{"message", "Hi"}, {"kind", "warning"}, {"buttons", "YesNo"}}).ok());
  EXPECT_FALSE(message_request({{"message", "Hi"}, {"kind", "loud"}}).ok());
}

}  // namespace
