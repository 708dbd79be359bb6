// Admission of the application's real capabilities, through the host's own router: what a
// page of each window may call, the application's commands from any window.
#include <gtest/gtest.h>

#include "capabilities.h"
#include "shell.h"
#include "test_app.h"

namespace {

using webhost::Json;
using webhost::Reply;

// Routes every request through TestApp's own router, with admission decided by the application's
// resolved ACL, so each test sees what a page in the named window would get.
class Admission : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = std::make_shared<webhost::Config>();
    config->identifier = "com.example.admission";
    config->capabilities.admits = [](const std::string& window, const std::string& command) {
      // Admission defers to the application's resolved capability set, keyed by window label and
      // full command name.
      return quorvel::acl::resolved().admits(window, command);
    };
    app = std::make_unique<webhost::testing::TestApp>(config);
    // Stand-ins that answer every command of the plugins named, so admission alone decides.
    for (const char* name : {"window", "webview", "event", "dialog", "updater", "process", "screen", "shell", "sign-in",
                             "fs", "opener", "speech", "media"}) {
      webhost::Plugin p(name);
      // Every plugin registered here answers "ran" to every listed command, so "ran" means
      // admission let the call through and any error comes from admission.
      for (const char* command : {"set_fullscreen", "set_always_on_top", "set_content_protected", "set_title", "destroy",
                                  "show", "close", "hide", "create_webview_window", "set_webview_zoom", "emit", "open",
                                  "check", "restart", "start", "execute", "spawn", "apple", "register_listener",
                                  "registerListener", "remove_listener", "write", "open_url", "is_available"})
        p.command(command, [](webhost::App&, webhost::Call&, webhost::Responder respond) { respond.ok("ran"); });
      ASSERT_TRUE(app->add_plugin(std::move(p)));
    }
    // set_app_commands installs the application's own commands, which are judged apart from the
    // plugin ACL.
    app->set_app_commands(quorvel::app_commands());
  }
  Reply from(const std::string& window, const std::string& name, const std::string& address = "app://localhost/index.html",
             const std::string& body = "") {
    // Each request names its window and the address of the page it came from; the body is sent as
    // raw bytes.
    return app->request({window, 1, address}, name, webhost::Bytes(body.begin(), body.end()));
  }
  std::unique_ptr<webhost::testing::TestApp> app;
};

// main gets most commands, prompter a few, and splash none. hide, register_listener, both sign-in
// commands and media is_available are admitted from no window, and camelCase registerListener
// passes where register_listener does not.
TEST_F(Admission, WindowByCommand) {
  struct Case {
    const char* command;
    bool main, prompter, splash;
  } cases[] = {
      {"plugin:window|set_fullscreen", false, true, false},
      {"plugin:window|set_always_on_top", true, false, false},
      {"plugin:window|set_content_protected", true, false, false},
      {"plugin:window|set_title", true, false, false},
      {"plugin:window|destroy", true, false, false},
      {"plugin:window|show", true, true, false},
      {"plugin:window|close", true, true, false},
      {"plugin:window|hide", false, false, false},
      {"plugin:webview|create_webview_window", true, false, false},
      {"plugin:webview|set_webview_zoom", true, false, false},
      {"plugin:event|emit", true, true, false},
      {"plugin:dialog|open", true, false, false},
      {"plugin:updater|check", true, false, false},
      {"plugin:process|restart", true, false, false},
      {"plugin:screen|start", true, false, false},
      {"plugin:screen|registerListener", true, false, false},
      {"plugin:screen|remove_listener", true, false, false},
      {"plugin:screen|register_listener", false, false, false},
      {"plugin:shell|execute", true, false, false},
      {"plugin:shell|spawn", true, false, false},
      {"plugin:sign-in|start", false, false, false},
      {"plugin:sign-in|apple", false, false, false},
      {"plugin:fs|open", true, true, false},
      {"plugin:fs|write", true, true, false},
      {"plugin:opener|open_url", true, false, false},
      {"plugin:speech|start", true, true, false},
      {"plugin:media|is_available", false, false, false},
  };
  for (const auto& c : cases) {
    for (auto [window, admitted] : {std::pair{"main", c.main}, {"prompter", c.prompter}, {"splash", c.splash}}) {
      Reply r = from(window, c.command);
      if (admitted) {
        EXPECT_EQ(r.json, "ran") << c.command << " from " << window;
      } else {
        EXPECT_TRUE(r.is_error()) << c.command << " from " << window;
        // A refusal has one exact text naming the full command.
        EXPECT_EQ(r.json, std::string("Command ") + c.command + " not allowed by ACL") << c.command << " from " << window;
      }
    }
  }
}

TEST_F(Admission, TheApplicationsOwnCommandsNeedNoPermissionInAnyWindowOfItsOwnPages) {
  // Application commands run from any window label, including one the ACL cases never name, as
  // long as the page address is the application's own.
  for (const char* window : {"main", "prompter", "splash", "automation-1"}) {
    Reply r = from(window, "live_stop", "app://localhost/index.html", R"({"session": 1})");
    EXPECT_FALSE(r.is_error()) << window << ": " << r.json.dump();
    // live_stop on session 1 answers null.
    EXPECT_TRUE(r.json.is_null()) << window;
    EXPECT_TRUE(from(window, "free_space").json.is_number()) << window;
  }
  // The same command from an outside address is refused with its own message, so the origin is
  // checked as well as the window.
  Reply outside = from("main", "free_space", "https://example.com/");
  EXPECT_EQ(outside.json, "Commands can only be called from the application's own pages.");
  // Command names are matched exactly, so the upper-case spelling is unknown.
  EXPECT_EQ(from("main", "LIVE_STOP").json, "Command LIVE_STOP not found");
}

TEST(ApplicationCommands, OneTableWithEveryCommand) {
  // Each of the twenty names must be present and open to any window; comparing the size to 20
  // shows the table holds nothing else.
  const auto& table = quorvel::app_commands();
  for (const char* name : {"opened_files_take", "crash_reports_take", "free_space", "live_start", "live_write", "live_stop",
                           "live_piece_read", "live_piece_done", "live_pieces_left", "live_pieces_clear", "stream_key_get",
                           "stream_key_set", "stream_key_delete", "session_token_get", "session_token_set",
                           "session_token_delete", "can_keep_windows_above", "window_keep_above", "media_support",
                           "reveal_in_folder"}) {
    auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->access, webhost::AppCommands::Access::AnyWindow) << name;
  }
  EXPECT_EQ(table.size(), 20u);
}

}  // namespace
