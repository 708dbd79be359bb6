/*
 * Checks start-up rules of the shell: when the updater plugin is registered, how keys are trimmed,
 * the splash window's config and the splash handover. The handover runs to its end on the test's
 * thread against a FakeApp. The window timestamps show the two-second wait.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "fake_app.h"
#include "shell.h"

namespace {

using shell_test::Clock;
using shell_test::FakeApp;
using webhost::Json;

// The updater is wanted only when `pubkey` is a string that is not empty after trimming Unicode
// white space and `endpoints` is a non-empty array. A lone string for endpoints is refused.
TEST(UpdaterRule, RegistersOnlyWithAKeyAndEndpoints) {
  struct Case {
    Json plugins;
    bool wanted;
  } cases[] = {
      {Json::object(), false},
      {{{"deep-link", Json::object()}}, false},
      {{{"updater", nullptr}}, false},
      {{{"updater", {{"pubkey", "abc"}, {"endpoints", {"https://u.example/latest.json"}}}}}, true},
      {{{"updater", {{"pubkey", "  abc\n"}, {"endpoints", {"x"}}}}}, true},
      {{{"updater", {{"pubkey", "   "}, {"endpoints", {"x"}}}}}, false},
      {{{"updater", {{"pubkey", "\u3000\u00a0\t"}, {"endpoints", {"x"}}}}}, false},
      {{{"updater", {{"pubkey", ""}, {"endpoints", {"x"}}}}}, false},
      {{{"updater", {{"pubkey", 12}, {"endpoints", {"x"}}}}}, false},
      {{{"updater", {{"endpoints", {"x"}}}}}, false},
      {{{"updater", {{"pubkey", "abc"}, {"endpoints", Json::array()}}}}, false},
      {{{"updater", {{"pubkey", "abc"}, {"endpoints", "https://u.example/latest.json"}}}}, false},
      {{{"updater", {{"pubkey", "abc"}}}}, false},
      // The endpoints themselves are the updater's to judge.
      {{{"updater", {{"pubkey", "abc"}, {"endpoints", {1, nullptr}}}}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(quorvel::updater_wanted(c.plugins), c.wanted) << c.plugins.dump();
}

TEST(UpdaterRule, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(quorvel::trim_unicode_space("\u2003 key\u00a0\u3000"), "key");
  EXPECT_EQ(quorvel::trim_unicode_space("\u200bkey"), "\u200bkey");  // a zero-width space is not white space
  EXPECT_EQ(quorvel::trim_unicode_space(" a b "), "a b");
  // A byte that isn't valid UTF-8 is kept, while the space after it is trimmed.
  EXPECT_EQ(quorvel::trim_unicode_space("\xff "), "\xff");
  EXPECT_EQ(quorvel::trim_unicode_space(""), "");
}

TEST(Splash, IsASmallUndecoratedCentredWindowOffTheTaskbar) {
  auto c = quorvel::splash_window_config();
  EXPECT_EQ(c.label, "splash");
  EXPECT_EQ(c.url, "splash.html");
  EXPECT_EQ(c.title, "Quorvel");
  EXPECT_EQ(c.width, 360);
  EXPECT_EQ(c.height, 240);
  EXPECT_FALSE(c.resizable);
  EXPECT_FALSE(c.decorations);
  EXPECT_TRUE(c.center);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(c.skip_taskbar);
  ASSERT_TRUE(c.background);
  // The background must be opaque black: every colour channel 0 and alpha 255.
  EXPECT_EQ((std::array{c.background->r, c.background->g, c.background->b, c.background->a}),
            (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST(SplashHandover, ClosesTheSplashAtOnceWhenMainIsAlreadyVisible) {
  FakeApp app;
  auto& main = app.add_window("main", true);
  auto& splash = app.add_window("splash", true);
  quorvel::splash_handover_thread(app);
  EXPECT_TRUE(splash.closed);
  EXPECT_TRUE(main.calls.empty());
}

// Main stays hidden, so after two seconds the handover shows it itself, without focusing it. The
// splash is closed only after that show.
TEST(SplashHandover, ShowsMainItselfOnlyOnceTwoSecondsHavePassed) {
  FakeApp app;
  auto& main = app.add_window("main", false);
  auto& splash = app.add_window("splash", true);
  auto start = Clock::now();
  quorvel::splash_handover_thread(app);
  EXPECT_TRUE(main.visible());
  EXPECT_EQ(main.calls, std::vector<std::string>{"show"});
  EXPECT_GE(main.shown_at - start, std::chrono::seconds(2));
  EXPECT_TRUE(splash.closed);
  EXPECT_GE(splash.closed_at, main.shown_at);
}

TEST(SplashHandover, FollowsAPageThatShowsItsWindowLater) {
  FakeApp app;
  auto& main = app.add_window("main", false);
  auto& splash = app.add_window("splash", true);
  // Sleeps 300 ms, then shows main under `app.mutex`, the lock FakeApp's run_on_main holds, so the
  // show can't land in the middle of a main-thread job.
  std::thread page([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard lock(app.mutex);
    main.show();
  });
  quorvel::splash_handover_thread(app);
  page.join();
  EXPECT_TRUE(splash.closed);
  // The handover saw main become visible and closed the splash without showing main a second time.
  EXPECT_EQ(main.calls, std::vector<std::string>{"show"}) << "only the page showed it";
}

TEST(SplashHandover, WithoutAMainWindowClosesTheSplashAfterTwoSeconds) {
  FakeApp app;
  auto& splash = app.add_window("splash", true);
  auto start = Clock::now();
  quorvel::splash_handover_thread(app);
  EXPECT_TRUE(splash.closed);
  // With no main window to wait for, the splash still stays up for two seconds.
  EXPECT_GE(splash.closed_at - start, std::chrono::seconds(2));
}

}  // namespace
