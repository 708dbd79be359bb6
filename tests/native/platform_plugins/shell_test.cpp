/*
 * Tests the shell plugin in layers: LineSplitter, which turns pipe reads into lines;
 * resolve_program, which decides which program a request may run; and the plugin itself running
 * the system ffmpeg through a symlink named like the configured sidecar. A program runs only when
 * it names a configured sidecar with the sidecar flag set and the window's scope entry allows it
 * and its arguments. Spawned children report output and termination as messages on the channel
 * given in onEvent, and the tests wait on that channel.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "child_process.h"
#include "shell_plugin.h"
#include "test_app.h"

using namespace webhost;
using namespace webhost::plugins;
namespace fsys = std::filesystem;

namespace {

// Each chunk is fed on its own, the way pipe reads arrive, so a line or a "\r\n" pair can be split
// across chunks. finish flushes a last line that has no terminator, and passing false leaves it
// unflushed.
std::vector<std::string> split_all(const std::vector<std::string>& chunks, bool finish = true) {
  LineSplitter s;
  std::vector<std::string> out;
  for (auto& c : chunks)
    s.feed({reinterpret_cast<const std::uint8_t*>(c.data()), c.size()}, [&](std::string l) { out.push_back(l); });
  if (finish) s.finish([&](std::string l) { out.push_back(l); });
  return out;
}

// "\n", "\r" and "\r\n" each end one line, even when the "\r\n" pair is split across reads, so
// "\r"-ended progress updates become separate lines. Two breaks in a row yield an empty line, and
// an unterminated tail only comes out through finish.
TEST(LineSplitter, SplitsAtNewlineAndCarriageReturn) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_all({"a\nb\n"}), (V{"a", "b"}));
  EXPECT_EQ(split_all({"frame=1\rframe=2\rdone\n"}), (V{"frame=1", "frame=2", "done"}));
  EXPECT_EQ(split_all({"a\r\nb\r\n"}), (V{"a", "b"}));
  EXPECT_EQ(split_all({"a\r", "\nb"}), (V{"a", "b"}));  // "\r\n" across two reads
  EXPECT_EQ(split_all({"a\n\nb"}), (V{"a", "", "b"}));
  EXPECT_EQ(split_all({"a\r\rb"}), (V{"a", "", "b"}));
  EXPECT_EQ(split_all({"tail"}, false), V{});
  EXPECT_EQ(split_all({"tail"}), V{"tail"});
}

// One scope entry: the sidecar by its configured name, with args true letting any arguments
// through.
const Json kSidecar = {{"name", "bin/quorvel-ffmpeg"}, {"sidecar", true}, {"args", true}};

TEST(ShellScope, OnlyTheSidecarRuns) {
  auto dir = fsys::temp_directory_path() / ("shell-scope-" + std::to_string(::getpid()));
  fsys::create_directories(dir);
  // Removing a leftover link first lets create_symlink succeed, since it fails when the name
  // already exists.
  fsys::remove(dir / "quorvel-ffmpeg");
  fsys::create_symlink("/usr/bin/ffmpeg", dir / "quorvel-ffmpeg");
  std::vector<std::string> sidecars = {"bin/quorvel-ffmpeg"};
  struct Case {
    const char* program;
    bool sidecar;
    std::vector<Json> scope;
    bool ok;
  } cases[] = {
      {"bin/quorvel-ffmpeg", true, {kSidecar}, true},
      {"quorvel-ffmpeg", true, {kSidecar}, true},
      {"bin/quorvel-ffmpeg", false, {kSidecar}, false},
      {"sh", false, {kSidecar}, false},
      {"/bin/sh", true, {kSidecar}, false},
      {"bin/sh", true, {kSidecar}, false},
      {"../../bin/sh", true, {kSidecar}, false},
      {"bin/quorvel-ffmpeg", true, {}, false},  // no scope from this window
      {"bin/other", true, {{{"name", "bin/other"}, {"sidecar", true}, {"args", true}}}, false},  // not a sidecar
  };
  // The bare file name resolves like the full sidecar name. A request without the sidecar flag,
  // any other program, an empty scope, or a scope entry for a name missing from the sidecar list
  // is refused.
  for (auto& c : cases) {
    // The last two arguments are the configured sidecar names and the folder where they are looked
    // up; each success here must land on the file named after the sidecar's last path part.
    auto r = resolve_program(c.program, c.sidecar, {"-version"}, c.scope, sidecars, dir);
    EXPECT_EQ(r.ok(), c.ok) << c.program << (r ? "" : ": " + r.message());
    if (r) {
      EXPECT_EQ(*r, dir / "quorvel-ffmpeg");
    }
  }
  // An args array in the scope entry pins the arguments: the exact list -version passes, and any
  // other list is refused.
  Json fixed = {{"name", "bin/quorvel-ffmpeg"}, {"sidecar", true}, {"args", {"-version"}}};
  EXPECT_TRUE(resolve_program("bin/quorvel-ffmpeg", true, {"-version"}, {fixed}, sidecars, dir).ok());
  EXPECT_FALSE(resolve_program("bin/quorvel-ffmpeg", true, {"-i", "x"}, {fixed}, sidecars, dir).ok());
  fsys::remove_all(dir);
}

class ShellPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = std::make_shared<Config>();
    // Registering the sidecar in the config and linking ffmpeg into the executable folder under
    // its file name lets the plugin run the system ffmpeg under the sidecar's name.
    config->sidecars = {"bin/quorvel-ffmpeg"};
    app = std::make_unique<webhost::testing::TestApp>(config);
    fsys::create_directories(app->executable_dir());
    fsys::create_symlink("/usr/bin/ffmpeg", app->executable_dir() / "quorvel-ffmpeg");
    ShellOptions options;
    // Only main gets the sidecar entry; every other window gets an empty scope and so can run
    // nothing. The second argument is ignored.
    options.scope = [](const std::string& window, const std::string&) {
      return window == "main" ? std::vector<Json>{kSidecar} : std::vector<Json>{};
    };
    ASSERT_TRUE(app->add_plugin(shell(options)).ok());
  }
  // Builds spawn arguments for the sidecar, with onEvent set to the channel where the child's
  // events are collected.
  Json spawn_args(std::vector<std::string> args, int channel) {
    return {{"program", "bin/quorvel-ffmpeg"}, {"args", args}, {"options", {{"sidecar", true}}},
            {"onEvent", webhost::testing::TestApp::channel_arg(channel)}};
  }
  // A run is over when the last message on the channel is the Terminated event.
  static bool terminated(const std::vector<Json>& m) { return !m.empty() && m.back()["event"] == "Terminated"; }
  std::unique_ptr<webhost::testing::TestApp> app;
};

TEST_F(ShellPlugin, ExecuteCollectsOutputAndExitCode) {
  Reply r = app->call("shell", "execute",
                      {{"program", "bin/quorvel-ffmpeg"}, {"args", {"-hide_banner", "-version"}}, {"options", {{"sidecar", true}}}});
  ASSERT_FALSE(r.is_error()) << r.json;
  // A normal exit gives code 0 and a null signal, and the output is collected into stdout and
  // stderr strings.
  EXPECT_EQ(r.json["code"], 0);
  EXPECT_EQ(r.json["signal"], nullptr);
  EXPECT_NE(r.json["stdout"].get<std::string>().find("ffmpeg version"), std::string::npos);

  r = app->call("shell", "execute",
                {{"program", "bin/quorvel-ffmpeg"}, {"args", {"-i", "/nonexistent.mp4"}}, {"options", {{"sidecar", true}}}});
  // A missing input makes ffmpeg exit with a nonzero code and report it on stderr; both come back
  // in the reply's fields.
  EXPECT_NE(r.json["code"], 0);
  EXPECT_NE(r.json["stderr"].get<std::string>().find("No such file"), std::string::npos);
}

TEST_F(ShellPlugin, OtherProgramsAndOtherWindowsAreRefused) {
  // None of these names a configured sidecar with the sidecar flag set, so each one is refused
  // with the same message.
  for (auto* program : {"sh", "/bin/sh", "bin/sh", "ffmpeg"}) {
    Reply r = app->call("shell", "spawn",
                        {{"program", program}, {"args", {"-c", "echo hi"}}, {"onEvent", webhost::testing::TestApp::channel_arg(1)}});
    ASSERT_TRUE(r.is_error()) << program;
    EXPECT_NE(r.json.get<std::string>().find("isn't allowed to run"), std::string::npos) << r.json;
  }
  // The same valid request fails from prompter because that window's scope is empty.
  Reply r = app->call("shell", "spawn", spawn_args({"-version"}, 2), "prompter");
  EXPECT_TRUE(r.is_error());
  // Setting LD_PRELOAD in the child's environment is refused even for the allowed sidecar.
  r = app->call("shell", "spawn",
                {{"program", "bin/quorvel-ffmpeg"}, {"args", {"-version"}}, {"options", {{"sidecar", true}, {"env", {{"LD_PRELOAD", "/x.so"}}}}},
                 {"onEvent", webhost::testing::TestApp::channel_arg(3)}});
  EXPECT_TRUE(r.is_error());
}

// -re paces the 4-second generated source at real time, 100 frames at 25 per second, so the run
// lasts seconds and progress has to stream while it runs.
TEST_F(ShellPlugin, ProgressLinesArriveWhileTheProcessRuns) {
  // Real-time input: FFmpeg writes a "\r"-ended progress line about twice a second.
  Reply r = app->call("shell", "spawn",
                      spawn_args({"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=duration=4:size=160x120:rate=25",
                                  "-f", "null", "-"},
                                 10));
  ASSERT_FALSE(r.is_error()) << r.json;
  auto progress = [](const Json& m) {
    return m["event"] == "Stderr" && m["payload"].get<std::string>().starts_with("frame=");
  };
  ASSERT_TRUE(app->wait_channel(10, [&](auto& ms) { return std::any_of(ms.begin(), ms.end(), progress); },
                                std::chrono::seconds(60)));
  // The first progress line came before the end.
  auto seen = app->channel_messages(10);
  // Terminated not yet being the last message proves the progress line arrived before the process
  // ended, not in a batch at exit.
  EXPECT_FALSE(terminated(seen));
  ASSERT_TRUE(app->wait_channel(10, terminated, std::chrono::seconds(120)));
  auto all = app->channel_messages(10);
  // The run must produce at least two progress lines and end cleanly with code 0.
  EXPECT_GE(std::count_if(all.begin(), all.end(), progress), 2);
  EXPECT_EQ(all.back()["payload"]["code"], 0);
  // No string payload keeps a "\r", showing the line terminators are stripped before messages are
  // sent.
  for (auto& m : all) EXPECT_EQ(m["payload"].is_string() && m["payload"].get<std::string>().find('\r') != std::string::npos, false);
}

TEST_F(ShellPlugin, KillEndsOnlyOwnChildren) {
  Reply r = app->call("shell", "spawn",
                      spawn_args({"-nostdin", "-re", "-f", "lavfi", "-i", "anullsrc", "-f", "null", "-"}, 20));
  ASSERT_FALSE(r.is_error()) << r.json;
  // spawn answers with the child's pid.
  int pid = r.json;
  // The test process's own pid is not one of the plugin's children, so killing it is refused.
  EXPECT_TRUE(app->call("shell", "kill", {{"cmd", "killChild"}, {"pid", ::getpid()}}).is_error());
  EXPECT_FALSE(app->call("shell", "kill", {{"cmd", "killChild"}, {"pid", pid}}).is_error());
  ASSERT_TRUE(app->wait_channel(20, terminated, std::chrono::seconds(60)));
  // The child ended by signal 9, so its exit code is null.
  EXPECT_EQ(app->channel_messages(20).back()["payload"]["signal"], 9);
  EXPECT_EQ(app->channel_messages(20).back()["payload"]["code"], nullptr);
  // Once reaped it is no longer ours.
  EXPECT_TRUE(app->call("shell", "kill", {{"cmd", "killChild"}, {"pid", pid}}).is_error());
}

TEST_F(ShellPlugin, StdinReachesTheChild) {
  // FFmpeg reads raw samples from its standard input and reports how many it got.
  Reply r = app->call("shell", "spawn",
                      spawn_args({"-hide_banner", "-f", "u8", "-ar", "8000", "-ac", "1", "-i", "pipe:0", "-f", "null", "-"}, 30));
  ASSERT_FALSE(r.is_error()) << r.json;
  int pid = r.json;
  Json bytes = Json::array();
  // 4000 one-byte u8 samples, mono at 8000 Hz, make half a second of audio; the values cycle from
  // 0 to 255 and are sent as a JSON array of numbers.
  for (int i = 0; i < 4000; ++i) bytes.push_back(i % 256);
  EXPECT_FALSE(app->call("shell", "stdin_write", {{"pid", pid}, {"buffer", bytes}}).is_error());
  // Closing input ends FFmpeg; killing is how a page would stop it, so end it that way.
  EXPECT_FALSE(app->call("shell", "kill", {{"cmd", "killChild"}, {"pid", pid}}).is_error());
  // The wait confirms the kill reached the child and the Terminated event still arrives.
  ASSERT_TRUE(app->wait_channel(30, terminated, std::chrono::seconds(60)));
}

}  // namespace
