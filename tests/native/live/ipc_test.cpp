/*
 * Drives the live commands through a test host. SetUp puts a shell script named quorvel-ffmpeg in
 * the app's executable directory, registers a LiveState with the app, and binds live_start,
 * live_write and live_stop as commands any window may call. The tests check the exact error texts
 * for bad arguments. They run a start–write–stop cycle whose destination script stores the written
 * bytes in a file. They also check that an OrderedJson event reaches the host with its keys in
 * written order. TearDown requires the state to shut down within 30 s.
 */
#include "live_fixture.h"

#include <sys/stat.h>

#include "live/ipc.h"
#include "test_app.h"

using namespace quorvel::live;
using namespace live_test;
using webhost::Json;
using webhost::Reply;

namespace {

// A stand-in sidecar: "enc" passes its input through, "dst FILE" stores what it gets.
void write_sidecar(const std::filesystem::path& dir) {
  // The script lives in the directory SetUp gives the app as its executable directory. "enc"
  // copies stdin to stdout. "dst" prints one FFmpeg-style progress line to stderr, then copies
  // stdin into the file $2. Any other first argument exits 1. chmod 0755 makes the script
  // runnable.
  auto path = dir / "quorvel-ffmpeg";
  std::ofstream(path) << "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "  enc) exec cat ;;\n"
                         "  dst) echo total_size=10 >&2; exec cat > \"$2\" ;;\n"
                         "esac\n"
                         "exit 1\n";
  ::chmod(path.c_str(), 0755);
}

struct Adapter : ::testing::Test {
  TempDir exe;
  webhost::testing::TestApp app;
  void SetUp() override {
    write_sidecar(exe.path());
    app.set_executable_dir(exe.path());
    app.manage<LiveState>(std::make_shared<LiveState>());
    app.set_app_commands(webhost::AppCommands().any_window(
        {{"live_start", live_start_command}, {"live_write", live_write_command}, {"live_stop", live_stop_command}}));
  }
  // Each test must leave the LiveState able to shut down within 30 s.
  void TearDown() override { EXPECT_TRUE(app.state<LiveState>()->shutdown(std::chrono::seconds(30))); }
};

// Gives "<no error>" for a success or a non-string error, so EXPECT_EQ shows a readable mismatch.
std::string error_of(const Reply& r) { return r.is_error() && r.json.is_string() ? r.json.get<std::string>() : "<no error>"; }

}  // namespace

TEST_F(Adapter, ArgumentErrors) {
  EXPECT_EQ(error_of(app.call("", "live_start", Json::object())),
            "invalid args `plan` for command `live_start`: command live_start missing required key plan");
  auto missing = error_of(app.call("", "live_start", Json{{"plan", {{"encoderArgs", Json::array()}, {"destinations", Json::array()}}}}));
  EXPECT_EQ(missing, "invalid args `plan` for command `live_start`: missing field `fromStdin`");
  auto wrong = error_of(app.call("", "live_start", Json{{"plan", "x"}}));
  EXPECT_EQ(wrong, "invalid args `plan` for command `live_start`: invalid type: string \"x\", expected struct LivePlan");
  // A well-formed plan with no destinations passes the reader but is refused with a user-facing
  // message.
  EXPECT_EQ(error_of(app.call("", "live_start", Json::parse(R"({"plan":{"encoderArgs":[],"fromStdin":true,"destinations":[]}})"))),
            "Choose where to stream first.");

  auto stop_text = error_of(app.call("", "live_stop", Json{{"session", "7"}}));
  EXPECT_NE(stop_text.find("`session`"), std::string::npos) << stop_text;
  EXPECT_NE(stop_text.find("live_stop"), std::string::npos) << stop_text;
  // Stopping an unknown numeric session is not an error and returns null.
  auto unknown = app.call("", "live_stop", Json{{"session", 12345}});
  EXPECT_FALSE(unknown.is_error());
  EXPECT_TRUE(unknown.json.is_null());

  EXPECT_EQ(error_of(app.call_raw("", "live_write", {1, 2, 3}, {})), "Which broadcast is this for?");
  EXPECT_EQ(error_of(app.call_raw("", "live_write", {1, 2, 3}, {{"x-live-session", "77"}})), "That broadcast has ended.");
  // Session 7 doesn't exist, yet the error is about padding, so the base64 is decoded before the
  // session is looked up. The array form on the next line decodes cleanly and then finds no
  // session.
  EXPECT_EQ(error_of(app.call("", "live_write", Json{{"session", 7}, {"base64", "AAA"}})), "Invalid padding");
  EXPECT_EQ(error_of(app.call("", "live_write", Json::array({7, "AAAA"}))), "That broadcast has ended.");
}

TEST_F(Adapter, StartWriteStopThroughTheCommands) {
  TempDir out;
  Json plan = {{"encoderArgs", {"enc"}},
               {"fromStdin", true},
               {"destinations", Json::array({Json{{"id", "a"}, {"args", {"dst", (out / "a").string()}}}})}};
  auto started = app.call("", "live_start", Json{{"plan", plan}});
  ASSERT_FALSE(started.is_error()) << started.json.dump();
  const auto n = started.json.get<std::uint32_t>();

  auto raw = app.call_raw("", "live_write", {'h', 'i', ' '}, {{"x-live-session", std::to_string(n)}});
  EXPECT_FALSE(raw.is_error()) << raw.json.dump();
  EXPECT_TRUE(raw.json.is_null());
  // This base64 write must land in the file after the raw write, as the final file check shows.
  auto b64 = app.call("", "live_write", Json{{"session", n}, {"base64", "dGhlcmU="}});
  EXPECT_FALSE(b64.is_error()) << b64.json.dump();

  ASSERT_TRUE(app.wait_event([&](const webhost::testing::RecordedEvent& e) {
    return e.event == "live-status" && e.payload["session"] == n && e.payload["state"] == "live";
  }));
  EXPECT_TRUE(app.call("", "live_stop", Json{{"session", n}}).json.is_null());
  ASSERT_TRUE(app.wait_event([&](const webhost::testing::RecordedEvent& e) {
    return e.event == "live-status" && e.payload["session"] == n && e.payload["state"] == "ended";
  }));
  EXPECT_TRUE(app.state<LiveState>()->wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(read_file(out / "a"), "hi there");
}

TEST_F(Adapter, EventsLeaveWithTheirKeysInTheOrderWritten) {
  auto env = environment_for(app);
  // OrderedJson keeps insertion order. The expected text lists session, state, destinations, not
  // the alphabetical order a sorted-key JSON would give.
  env.events("live-status", OrderedJson{{"session", 3}, {"state", "live"}, {"destinations", OrderedJson::array()}});
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "live-status");
  EXPECT_EQ(events[0].text, R"({"session":3,"state":"live","destinations":[]})");
}
