/*
 * Checks the permission table returned by resolved(): which commands each window label may call,
 * how entries repeat for commands granted twice, how per-command scopes are numbered, and what the
 * global fs scope holds. The counts and lists pin the table exactly, so any change to the granted
 * capabilities must update these tests. The "splash" window is admitted to nothing, and the denied
 * set is empty.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "capabilities.h"

using namespace quorvel::acl;

namespace {

// A command counts once per window however many entries it has, because any_of yields 0 or 1 per
// command.
int admitted_for(const std::string& window) {
  int n = 0;
  for (auto& [key, entries] : resolved().admitted)
    n += std::any_of(entries.begin(), entries.end(), [&](auto& e) { return e.window == window; });
  return n;
}

// 155 commands are admitted in all. Main can call all but 2 of them, and prompter can call 121.
TEST(Capabilities, TableSizes) {
  EXPECT_EQ(resolved().admitted.size(), 155u);
  EXPECT_EQ(admitted_for("main"), 153);
  EXPECT_EQ(admitted_for("prompter"), 121);
  EXPECT_EQ(admitted_for("splash"), 0);
  EXPECT_TRUE(resolved().denied.empty());
}

// Admission goes by exact name and window. Main may set always-on-top but not fullscreen, and
// prompter the reverse. Names that differ only in spelling style are separate: registerListener is
// admitted and register_listener is not. An unknown plugin is refused everywhere, and splash is
// refused every command.
TEST(Capabilities, AdmissionByWindow) {
  struct Case {
    const char* command;
    bool main, prompter;
  } cases[] = {
      {"plugin:window|set_fullscreen", false, true},
      {"plugin:window|set_fullscreen_on_monitor", false, true},
      {"plugin:window|set_always_on_top", true, false},
      {"plugin:window|set_content_protected", true, false},
      {"plugin:window|set_title", true, false},
      {"plugin:window|destroy", true, false},
      {"plugin:window|show", true, true},
      {"plugin:window|close", true, true},
      {"plugin:window|is_visible", true, true},
      {"plugin:window|hide", false, false},
      {"plugin:window|create", false, false},
      {"plugin:webview|create_webview_window", true, false},
      {"plugin:webview|set_webview_zoom", true, false},
      {"plugin:event|emit", true, true},
      {"plugin:resources|close", true, true},
      {"plugin:dialog|open", true, false},
      {"plugin:dialog|save", true, false},
      {"plugin:dialog|message", false, false},
      {"plugin:updater|check", true, false},
      {"plugin:updater|download_and_install", true, false},
      {"plugin:process|restart", true, false},
      {"plugin:process|exit", false, false},
      {"plugin:deep-link|get_current", true, false},
      {"plugin:shell|execute", true, false},
      {"plugin:shell|spawn", true, false},
      {"plugin:shell|kill", true, false},
      {"plugin:shell|stdin_write", false, false},
      {"plugin:opener|open_url", true, false},
      {"plugin:opener|reveal_item_in_dir", true, false},
      {"plugin:opener|open_path", false, false},
      {"plugin:fs|read_file", true, true},
      {"plugin:fs|write", true, true},
      {"plugin:fs|read", true, false},
      {"plugin:fs|seek", true, false},
      {"plugin:fs|remove", true, false},
      {"plugin:fs|rename", true, false},
      {"plugin:fs|copy_file", true, false},
      {"plugin:fs|watch", false, false},
      {"plugin:fs|read_text_file_lines", false, false},
      {"plugin:screen|registerListener", true, false},
      {"plugin:screen|remove_listener", true, false},
      {"plugin:screen|register_listener", false, false},
      {"plugin:screen|pick", true, false},
      {"plugin:sign-in|start", false, false},
      {"plugin:sign-in|apple", false, false},
      {"plugin:speech|start", true, true},
      {"plugin:media|share", true, true},
      {"plugin:nope|x", false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(resolved().admits("main", c.command), c.main) << c.command << " from main";
    EXPECT_EQ(resolved().admits("prompter", c.command), c.prompter) << c.command << " from prompter";
    EXPECT_FALSE(resolved().admits("splash", c.command)) << c.command << " from splash";
  }
}

// fs|open and fs|write are granted twice per window, so each holds four entries, with main's two
// first and prompter's after.
TEST(Capabilities, DoublyGrantedCommandsHaveTwoEntriesPerWindow) {
  for (auto* cmd : {"plugin:fs|open", "plugin:fs|write"}) {
    auto& entries = resolved().admitted.at(cmd);
    ASSERT_EQ(entries.size(), 4u) << cmd;
    EXPECT_EQ(entries[0].window, "main");
    EXPECT_EQ(entries[1].window, "main");
    EXPECT_EQ(entries[2].window, "prompter");
  }
}

// Scope numbers start at 1 and follow resolution order: open_url gets 1, shell execute 2, and
// shell spawn 3. command_scopes is looked up by that number. scope_values returns a window's
// values for a command, so prompter, which is not admitted to spawn, gets nothing.
TEST(Capabilities, CommandScopesAreNumberedInResolutionOrder) {
  ASSERT_EQ(resolved().command_scopes.size(), 3u);
  EXPECT_EQ(resolved().admitted.at("plugin:opener|open_url").at(0).scope, 1);
  EXPECT_EQ(resolved().admitted.at("plugin:shell|execute").at(0).scope, 2);
  EXPECT_EQ(resolved().admitted.at("plugin:shell|spawn").at(0).scope, 3);
  EXPECT_EQ(resolved().command_scopes.at(1), (std::vector<Json>{{{"url", "x-apple.systempreferences:*"}}, {{"url", "ms-settings:*"}}}));
  Json sidecar = {{"name", "bin/quorvel-ffmpeg"}, {"sidecar", true}, {"args", true}};
  EXPECT_EQ(resolved().command_scopes.at(2), std::vector<Json>{sidecar});
  EXPECT_EQ(resolved().scope_values("main", "plugin:shell|spawn"), std::vector<Json>{sidecar});
  EXPECT_TRUE(resolved().scope_values("prompter", "plugin:shell|spawn").empty());
}

TEST(Capabilities, GlobalScopes) {
  auto& fs = resolved().global_scopes.at("fs");
  ASSERT_EQ(fs.size(), 11u);
  EXPECT_EQ(fs.front()["path"], "$APPDATA/library");
  EXPECT_EQ(fs.back()["path"], "$APPDATA/library/**");
  EXPECT_EQ(fs_scope_patterns(), (std::vector<std::string>{"$APPDATA/library", "$APPDATA/library/**",
                                                           "$APPDATA/library/**/.*", "$APPCACHE/previews",
                                                           "$APPCACHE/previews/**", "$APPCACHE/shared",
                                                           "$APPCACHE/shared/**", "$APPCACHE/sound-preview",
                                                           "$APPCACHE/sound-preview/**"}));
  auto urls = resolved().scope_values("main", "plugin:opener|open_url");
  std::vector<std::string> got;
  for (auto& v : urls) got.push_back(v["url"]);
  EXPECT_EQ(got, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*", "x-apple.systempreferences:*",
                                           "ms-settings:*"}));
}

}  // namespace
