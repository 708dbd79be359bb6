// The media and screen plugins through the host's command layer and the application's
// admission table.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "capabilities.h"
#include "media/library_path.h"
#include "media/plugins.h"
#include "test_app.h"

namespace quorvel::media {
namespace {

namespace fsys = std::filesystem;
using webhost::Json;
using webhost::OrderedJson;
using webhost::Reply;

// These texts are matched word for word. The first is the reply once a media command has passed
// all its checks, the second is the reply of the screen commands that need a native recorder, and
// the third is the region refusal.
const std::string kUnsupported = "This isn't available on this system.";
const std::string kNoScreen = "Native screen recording isn't available here.";
const std::string kOutside = "The selected region is outside the screen.";

// Admission goes through the application's resolved capability table, so these tests see the same
// per-window refusals as the application.
std::shared_ptr<webhost::Config> admitting_config() {
  auto config = std::make_shared<webhost::Config>();
  config->capabilities.admits = [](const std::string& window, const std::string& command) {
    return acl::resolved().admits(window, command);
  };
  return config;
}

class MediaPlugins : public ::testing::Test {
 protected:
  // data is the canonical data folder; outside is a sibling folder that serves as the target of
  // links leading out of the library.
  void SetUp() override {
    ASSERT_TRUE(app.add_plugin(media_plugin()));
    ASSERT_TRUE(app.add_plugin(screen_plugin()));
    data = fsys::canonical(*app.data_dir());
    outside = data.parent_path() / "outside";
    fsys::create_directories(outside);
  }

  // Writes a one-byte file, creating its parent folders first.
  void touch(const fsys::path& file) {
    fsys::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }

  // Everything under the data folder, as relative paths.
  std::vector<std::string> tree() {
    std::vector<std::string> out;
    // Relative, sorted paths let two snapshots be compared for equality, which is how a test shows
    // that a refused command made nothing.
    for (auto& e : fsys::recursive_directory_iterator(data)) out.push_back(fsys::relative(e.path(), data).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The window defaults to main; tests pass another name to check admission per window.
  Reply media(const std::string& command, Json args, const std::string& window = "main") {
    return app.call("media", command, std::move(args), window);
  }
  Reply screen(const std::string& command, Json args = Json::object()) { return app.call("screen", command, std::move(args)); }
  // start takes its whole record under a single args key, and that value is what read_start_args
  // parses.
  Reply start(Json args) { return screen("start", {{"args", std::move(args)}}); }

  webhost::testing::TestApp app{admitting_config()};
  fsys::path data, outside;
};

// share and save_to_gallery apply the same path check. The library-path rule comes first. A path
// that passes is then resolved: it is refused as not a library path if a link takes it outside, or
// as not found if it is missing or is a folder. Backslash and "./" forms pass and reach
// kUnsupported.
TEST_F(MediaPlugins, PathsOfShareAndGallery) {
  using namespace std::string_literals;
  touch(data / "library/Recordings/a.mp4");
  touch(outside / "a.mp4");
  // The link leads from inside the library to a real file outside, so only resolving it can catch
  // the escape.
  fsys::create_directory_symlink(outside, data / "library/out");
  struct Case {
    std::string path;
    std::string answer;
  } cases[] = {
      {"library", "Not a library path: library"},
      {"Library/a.mp4", "Not a library path: Library/a.mp4"},
      {"./library/a.mp4", "Not a library path: ./library/a.mp4"},
      {"/library/a.mp4", "Not a library path: /library/a.mp4"},
      {"C:\\library\\a.mp4", "Not a library path: C:\\library\\a.mp4"},
      {"library/../a.mp4", "Not a library path: library/../a.mp4"},
      {"library\\Recordings\\a.mp4", kUnsupported},
      {"library/Recordings/./a.mp4", kUnsupported},
      {"library/Recordings", "File not found: library/Recordings"},
      {"library/Recordings/b.mp4", "File not found: library/Recordings/b.mp4"},
      {"library/Recordings/a.mp4\0.txt"s, "Not a library path: library/Recordings/a.mp4\0.txt"s},
      // A link inside the library that leads out of it.
      {"library/out/a.mp4", "Not a library path: library/out/a.mp4"},
  };
  for (auto& c : cases) {
    for (auto* command : {"share", "save_to_gallery"}) {
      auto reply = media(command, {{"path", c.path}});
      EXPECT_TRUE(reply.is_error()) << command << " " << c.path;
      EXPECT_EQ(reply.json, c.answer) << command << " " << c.path;
    }
  }
  // The prompter window may share too.
  EXPECT_EQ(media("share", {{"path", "library/Recordings/a.mp4"}}, "prompter").json, kUnsupported);
}

// The title may be empty or null, and the anchor may be null, an object or four numbers; all of
// these reach kUnsupported. Malformed arguments are reported through invalid_args_message with the
// command and key.
TEST_F(MediaPlugins, ShareReadsTitleAndAnchor) {
  touch(data / "library/a.mp4");
  for (Json anchor : {Json(nullptr), Json{{"x", 1}, {"y", 2.5}, {"width", 30}, {"height", 40}}, Json::array({1, 2, 3, 4})})
    EXPECT_EQ(media("share", {{"path", "library/a.mp4"}, {"title", ""}, {"anchor", anchor}}).json, kUnsupported) << anchor;
  EXPECT_EQ(media("share", {{"path", "library/a.mp4"}, {"title", nullptr}}).json, kUnsupported);
  struct Case {
    Json args;
    std::string answer;
  } cases[] = {
      {{{"title", "t"}}, webhost::invalid_args_message("share", "path", "command share missing required key path")},
      {{{"path", "library/a.mp4"}, {"title", 3}}, webhost::invalid_args_message("share", "title", "invalid type: number, expected a string")},
      {{{"path", "library/a.mp4"}, {"anchor", Json::array({1, 2, 3})}},
       webhost::invalid_args_message("share", "anchor", "invalid length 3, expected 4 numbers")},
      {{{"path", "library/a.mp4"}, {"anchor", {{"x", 1}}}}, webhost::invalid_args_message("share", "anchor", "missing field y")},
      // A bad argument is told before a bad path.
      {{{"path", "nope"}, {"anchor", "here"}},
       webhost::invalid_args_message("share", "anchor", "invalid type: string, expected an object {x, y, width, height} or 4 numbers")},
  };
  for (auto& c : cases) EXPECT_EQ(media("share", c.args).json, c.answer) << c.args;
}

// The input must exist and the output must pass the library rule before anything is written. Only
// then is the output's folder created, and even then no output file appears.
TEST_F(MediaPlugins, ExportChecksBothPathsAndMakesTheOutputFolder) {
  touch(data / "library/Recordings/a.webm");
  EXPECT_EQ(media("export_recording_to_mp4", {{"inputPath", "library/Recordings/b.webm"}, {"outputPath", "library/Exports/x.mp4"}}).json,
            "File not found: library/Recordings/b.webm");
  EXPECT_EQ(media("export_recording_to_mp4", {{"inputPath", "library/Recordings/a.webm"}, {"outputPath", "Exports/x.mp4"}}).json,
            "Not a library path: Exports/x.mp4");
  EXPECT_FALSE(fsys::exists(data / "library/Exports"));
  EXPECT_EQ(media("export_recording_to_mp4", {{"inputPath", "library/Recordings/a.webm"}, {"outputPath", "library/Exports/x.mp4"}}).json,
            kUnsupported);
  EXPECT_TRUE(fsys::is_directory(data / "library/Exports"));
  EXPECT_FALSE(fsys::exists(data / "library/Exports/x.mp4"));
  // A file where a folder must go: the system's text.
  touch(data / "library/File");
  // A regular file named File stands where a folder is needed, so creating the folder fails and
  // the reply is io_message of the system's not-a-directory error.
  EXPECT_EQ(media("export_recording_to_mp4", {{"inputPath", "library/Recordings/a.webm"}, {"outputPath", "library/File/x.mp4"}}).json,
            io_message(std::make_error_code(std::errc::not_a_directory)));
}

// Both flag commands reply null on success; their single boolean is required and must be a
// boolean.
TEST_F(MediaPlugins, FlagCommandsAnswerNull) {
  EXPECT_EQ(media("hold_orientation", {{"hold", true}}).json, nullptr);
  EXPECT_EQ(media("keep_working", {{"working", false}}).json, nullptr);
  EXPECT_EQ(media("hold_orientation", Json::object()).json,
            webhost::invalid_args_message("hold_orientation", "hold", "command hold_orientation missing required key hold"));
  EXPECT_EQ(media("keep_working", {{"working", "yes"}}).json,
            webhost::invalid_args_message("keep_working", "working", "invalid type: string, expected a boolean"));
  // A name outside the table is refused by admission before any plugin sees it.
  EXPECT_EQ(media("other", Json::object()).json, "Command plugin:media|other not allowed by ACL");
}

// The reason fields must be absent, not present as null, since contains would see a null key.
TEST_F(MediaPlugins, IsAvailableAnswersTheWebviewRecord) {
  auto reply = screen("is_available");
  ASSERT_FALSE(reply.is_error());
  EXPECT_EQ(reply.json, OrderedJson::parse(R"({"native":false,"webview":true,"backend":"webview","canPickWindow":true,
      "canSelectRegion":true,"canCaptureSystemAudio":true,"recordsCamera":false,"liveFeed":false,"systemStarts":false,
      "cameraBeside":true})"));
  for (auto* absent : {"liveFeedReason", "extension", "reason"}) EXPECT_FALSE(reply.json.contains(absent));
}

// Commands that need no recorder answer fixed values. Those that would drive it reply kNoScreen,
// but required arguments are still checked first.
TEST_F(MediaPlugins, ScreenCommandsRefuseOrAnswerFixedValues) {
  EXPECT_EQ(screen("bubble_allowed").json, Json({{"allowed", false}}));
  EXPECT_EQ(screen("release").json, nullptr);
  EXPECT_EQ(screen("registerListener", {{"event", "screen-ended"}, {"handler", webhost::testing::TestApp::channel_arg(1)}}).json, nullptr);
  for (auto* refused : {"snapshot", "stop", "allow_bubble"}) EXPECT_EQ(screen(refused).json, kNoScreen) << refused;
  EXPECT_EQ(screen("pick", {{"mode", "window"}}).json, kNoScreen);
  EXPECT_EQ(screen("pick", Json::object()).json,
            webhost::invalid_args_message("pick", "mode", "command pick missing required key mode"));
  // Admission: the screen commands belong to the main window; the prompter gets none.
  EXPECT_EQ(app.call("screen", "is_available", Json::object(), "prompter").json, "Command plugin:screen|is_available not allowed by ACL");
  // The snake-case register_listener is refused even for main, while registerListener above is
  // admitted.
  EXPECT_EQ(app.call("screen", "register_listener", Json::object()).json, "Command plugin:screen|register_listener not allowed by ACL");
  EXPECT_EQ(app.call("media", "share", {{"path", "library/a"}}, "splash").json, "Command plugin:media|share not allowed by ACL");
}

// Each refused start must leave the data tree unchanged and write nothing outside, so the output
// path is checked before any folder is made.
TEST_F(MediaPlugins, StartRefusesABadPathAndCreatesNothing) {
  fsys::create_directory_symlink(outside, data / "out-link");
  fsys::create_directories(data / "library");
  fsys::create_directory_symlink(outside, data / "library/out");
  auto before = tree();
  for (auto* path : {"Recordings/x.mp4", "library/out/Video/x.mp4", "library/../out-link/x.mp4", "library"}) {
    EXPECT_EQ(start({{"outputPath", path}}).json, std::string("Not a library path: ") + path);
  }
  EXPECT_EQ(tree(), before);
  EXPECT_TRUE(fsys::is_empty(outside));
}

// Every case that passes its path checks has already made its folders, even when the region then
// fails or the start is refused.
TEST_F(MediaPlugins, StartChecksInOrderThenRefuses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Json region = {{"x", 0.5}, {"y", 0}, {"width", 0.5000005}, {"height", 1}};
  struct Case {
    Json args;
    std::string answer;
  } cases[] = {
      {{{"outputPath", "library/Recordings/Video/x.mp4"}}, kNoScreen},
      {{{"outputPath", "library/A/x.mp4"}, {"region", region}}, kNoScreen},
      {{{"outputPath", "library/A/x.mp4"}, {"region", {0.5, 0, 0.6, 1}}}, kOutside},
      {{{"outputPath", "library/A/x.mp4"}, {"region", {0.5, 0, 0, 1}}}, kOutside},
      {{{"outputPath", "library/A/x.mp4"}, {"region", {nan, 0, 0.5, 1}}}, kOutside},
      // Paths before the region: a bad camera path is told after the screen folder exists.
      {{{"outputPath", "library/B/x.mp4"}, {"region", {0.5, 0, 0.6, 1}}, {"camera", {{"outputPath", "cam.mp4"}}}},
       "Not a library path: cam.mp4"},
      {{{"outputPath", "library/C/x.mp4"}, {"camera", {{"outputPath", "library/Cam/c.mp4"}, {"bubble", true}}}}, kNoScreen},
      {Json::array({"library/D/x.mp4", region, true, nullptr, true, Json::array({"library/DCam/c.mp4", "front", false}), false}),
       kNoScreen},
      {{{"region", region}}, webhost::invalid_args_message("start", "args", "missing field outputPath")},
  };
  for (auto& c : cases) EXPECT_EQ(start(c.args).json, c.answer) << c.args;
  // Folders exist for each accepted screen and camera path, including B, whose camera path was
  // refused.
  for (auto* folder : {"Recordings/Video", "A", "B", "C", "Cam", "D", "DCam"})
    EXPECT_TRUE(fsys::is_directory(data / "library" / folder)) << folder;
  // No refused start may leave a recording file behind.
  for (auto& entry : fsys::recursive_directory_iterator(data)) EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  // Without the args wrapper the key itself is reported missing, unlike the earlier case where
  // args exists but lacks outputPath.
  EXPECT_EQ(screen("start", Json::object()).json,
            webhost::invalid_args_message("start", "args", "command start missing required key args"));
}

// Each plugin's setup manages a state object that points back to the app it was added to.
TEST_F(MediaPlugins, SetupsManageTheirState) {
  ASSERT_TRUE(app.state<Media>());
  ASSERT_TRUE(app.state<Screen>());
  EXPECT_EQ(app.state<Media>()->app, &app);
  EXPECT_EQ(app.state<Screen>()->app, &app);
}

}  // namespace
}  // namespace quorvel::media
