/*
 * Checks the shell's window hooks on a FakeApp: the navigation guard, the permission hook, the
 * main-window teardown, and the handling of opened files and second launches. Each rule is a table
 * of inputs and expected answers. The fake windows' recorded calls and `closed` flags show what
 * each hook did.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fake_app.h"
#include "opened_files/plugin.h"
#include "shell.h"

namespace {

using shell_test::FakeApp;
using webhost::Permission;
using webhost::PermissionKind;

TEST(NavigationGuard, AdmitsOnlyTheAddressesThisHostServes) {
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"about:blank", true},
      {"about:srcdoc", true},
      {"ABOUT:blank", true},
      {"blob:app://localhost/6f0c1b9e-1c2d-4e8f-9a6b-0c1d2e3f4a5b", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost/index.html?view=library#top", true},
      {"app://localhost/splash.html", true},
      {"data:text/html,<p>hi</p>", false},
      {"file:///etc/passwd", false},
      {"https://example.com/", false},
      {"http://localhost/", false},
      {"https://app.quorvel.app/", false},
      {"app://example.com/index.html", false},
      {"app://localhost.example.com/", false},
      {"app://localhost:8080/", false},
      {"app://user@localhost/", false},
      {"app://LOCALHOST/", false},
      {"app://localhost?x=1", false},
      {"app:localhost/index.html", false},
      {"javascript:alert(1)", false},
      {"quorvel://j/abcdefghijklmnop", false},
      {"localhost/index.html", false},
      {"", false},
  };
  shell_test::FakeApp app;
  auto& w = app.add_window("main", true);
  for (const auto& c : cases) EXPECT_EQ(quorvel::stay_on_app_pages(w, c.url), c.admitted) << c.url;
}

TEST(PermissionHook, GrantsCameraAndMicrophoneToTheAppsOwnPagesOnly) {
  struct Case {
    const char* origin;
    std::vector<PermissionKind> kinds;
    Permission answer;
  } cases[] = {
      {"app://localhost", {PermissionKind::Microphone}, Permission::Allow},
      {"app://localhost", {PermissionKind::Camera}, Permission::Allow},
      {"app://localhost", {PermissionKind::Microphone, PermissionKind::Camera}, Permission::Allow},
      {"app://localhost", {PermissionKind::DisplayCapture}, Permission::Allow},
      {"app://localhost", {PermissionKind::DeviceInfo}, Permission::Allow},
      {"app://localhost", {PermissionKind::Geolocation}, Permission::Default},
      {"app://localhost", {PermissionKind::Notification}, Permission::Default},
      {"app://localhost", {PermissionKind::Other}, Permission::Default},
      {"app://localhost", {PermissionKind::Camera, PermissionKind::Geolocation}, Permission::Default},
      {"app://localhost", {}, Permission::Default},
      {"https://example.com", {PermissionKind::Microphone}, Permission::Default},
      {"about:blank", {PermissionKind::Camera}, Permission::Default},
      {"", {PermissionKind::Camera}, Permission::Default},
  };
  FakeApp app;
  for (const auto& c : cases) {
    webhost::PermissionRequest req{"main", c.origin, c.kinds};
    EXPECT_EQ(quorvel::allow_camera_and_microphone(app, req), c.answer) << c.origin << " with " << c.kinds.size() << " kinds";
  }
}

TEST(MainWindowDestroyed, ClosesEveryOtherWindowOnlyWhenMainIsDestroyed) {
  using webhost::WindowEventKind;
  struct Case {
    WindowEventKind kind;
    const char* label;
    bool others_closed;
  } cases[] = {
      {WindowEventKind::Destroyed, "main", true},
      {WindowEventKind::Destroyed, "prompter", false},
      {WindowEventKind::Destroyed, "Main", false},
      {WindowEventKind::CloseRequested, "main", false},
      {WindowEventKind::Moved, "main", false},
  };
  // Each case gets a fresh app, so windows closed in one case can't be counted in the next. The
  // label match is case-sensitive, and only Destroyed counts.
  for (const auto& c : cases) {
    FakeApp app;
    auto& main = app.add_window("main", true);
    auto& prompter = app.add_window("prompter", true);
    auto& splash = app.add_window("splash", true);
    quorvel::on_main_window_destroyed(app, {c.kind, c.label});
    EXPECT_EQ(prompter.closed, c.others_closed) << c.label;
    EXPECT_EQ(splash.closed, c.others_closed) << c.label;
    EXPECT_FALSE(main.closed) << "the hook never closes main itself";
  }
}

}  // namespace

namespace {

TEST(OpenedFilesWindow, NewFilesBringMainForwardAndNoFilesLeaveItAlone) {
  shell_test::FakeApp app;
  auto& main = app.add_window("main", false);
  // The process id in the folder name keeps parallel runs from sharing files.
  auto media = std::filesystem::temp_directory_path() / ("shell-opened-" + std::to_string(::getpid()));
  std::filesystem::create_directories(media);
  std::ofstream(media / "take.webm") << "x";

  quorvel::opened_files::push_opened_files(app, {});
  // notes.txt was never created in the media folder, so this launch emits nothing yet still shows
  // and focuses main. The empty push before it changed nothing.
  quorvel::opened_files::on_second_instance(app, {"quorvel", "notes.txt"}, media.string());
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "focus"})) << "a second launch always brings main forward";

  main.calls.clear();
  quorvel::opened_files::push_opened_files(app, {media / "take.webm"});
  EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "focus"}));
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "opened-files");
  // Exactly one event is sent, with a null payload, after main has been brought forward.
  EXPECT_TRUE(app.events[0].second.is_null());
  std::filesystem::remove_all(media);
}

}  // namespace
