/*
 * Drives the app's command dispatcher through a TestApp that has the app commands installed. It
 * checks name matching, argument errors and the replies of several commands. Each test gets a
 * fresh fixture: `call` sends JSON arguments under an empty plugin name, and `call_raw` sends a
 * byte body with headers. Free-space results are checked against the file system's own error text
 * and against the figure `df` prints for the same folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "opened_files/opened_files.h"
#include "opened_files/plugin.h"
#include "shell.h"
#include "test_app.h"

namespace {

using webhost::Json;
using webhost::Reply;
using webhost::testing::TestApp;

class Dispatcher : public ::testing::Test {
 protected:
  // Runs before every test, so each call is dispatched against the app commands rather than an
  // empty table.
  void SetUp() override { app.set_app_commands(quorvel::app_commands()); }
  Reply call(const std::string& command, Json args = Json::object()) { return app.call("", command, std::move(args)); }
  TestApp app;
};

// Turns a reply into readable failure output: a string reply as it is, any other JSON dumped.
std::string text_of(const Reply& r) { return r.json.is_string() ? r.json.get<std::string>() : r.json.dump(); }

TEST_F(Dispatcher, AnswersOnlyItsSixteenNamesExactly) {
  // Near misses of real names: changed case, a leading or trailing space, a cut or extended name,
  // the plugin-prefixed form, the hyphenated form and the empty name. Each must come back as the
  // not-found message carrying that exact name.
  for (const char* name : {"LIVE_STOP", "live_stop ", " live_stop", "live_sto", "live_stop_", "plugin:x|live_stop", "opened-files-take", ""}) {
    Reply r = call(name, {{"session", 1}});
    ASSERT_TRUE(r.is_error()) << name;
    EXPECT_EQ(r.json, webhost::not_found_message(name)) << name;
  }
}

// Each case names the key that must be reported first. With `name` 7 and `seq` "x" the error names
// `name`, so names are checked before sequence numbers. `session` refuses strings, negatives,
// fractions and 4294967296 (2^32), so it must be a whole number below 2^32.
TEST_F(Dispatcher, ArgumentErrorsNameTheFirstBadKeyAndTheCommand) {
  struct Case {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"live_stop", {{"session", "1"}}, "session"},
      {"live_stop", Json::object(), "session"},
      {"live_stop", {{"session", -1}}, "session"},
      {"live_stop", {{"session", 4294967296ull}}, "session"},
      {"live_stop", {{"session", 1.5}}, "session"},
      {"live_piece_read", Json::object(), "name"},
      {"live_piece_read", {{"name", "b1"}}, "seq"},
      {"live_piece_done", {{"name", "b1"}, {"seq", -1}}, "seq"},
      {"live_piece_done", {{"name", "b1"}, {"seq", 1.5}}, "seq"},
      {"live_piece_done", {{"name", 7}, {"seq", "x"}}, "name"},
      {"live_pieces_clear", {{"name", nullptr}}, "name"},
      {"live_start", Json::object(), "plan"},
      {"stream_key_get", Json::object(), "id"},
      {"stream_key_set", {{"id", "yt"}}, "key"},
      {"stream_key_delete", {{"id", 3}}, "id"},
      {"session_token_set", {{"token", false}}, "token"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    ASSERT_TRUE(r.is_error()) << c.command << " " << c.args.dump();
    ASSERT_TRUE(r.json.is_string()) << "argument errors are plain messages: " << r.json.dump();
    std::string msg = r.json;
    // The key must appear between backticks, and the command's name anywhere in the text.
    EXPECT_NE(msg.find(std::string("`") + c.key + "`"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.command), std::string::npos) << msg;
  }
}

TEST_F(Dispatcher, LiveStopOfAnUnknownSessionAnswersNull) {
  Reply r = call("live_stop", {{"session", 4242}});
  ASSERT_FALSE(r.is_error()) << text_of(r);
  EXPECT_TRUE(r.json.is_null());
}

// A missing `x-live-session` header and a session that never started give different sentences.
TEST_F(Dispatcher, LiveWriteWithoutASessionHeaderAsksWhichBroadcast) {
  Reply r = app.call_raw("", "live_write", {1, 2, 3}, {});
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.json, "Which broadcast is this for?");
  r = app.call_raw("", "live_write", {1, 2, 3}, {{"x-live-session", "77"}});
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.json, "That broadcast has ended.");
}

TEST_F(Dispatcher, PieceNamesAreCheckedBeforeAnyFileIsTouched) {
  // `../etc` is refused by its name alone; the empty `live_pieces_left` list afterwards shows
  // nothing was written.
  Reply r = call("live_piece_read", {{"name", "../etc"}, {"seq", 1}});
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.json, "That isn't a broadcast's name.");
  r = call("live_pieces_left");
  ASSERT_FALSE(r.is_error()) << text_of(r);
  EXPECT_EQ(r.json, Json::array());
}

TEST_F(Dispatcher, FreeSpaceCreatesTheDataFolderAndIgnoresUnknownArguments) {
  std::filesystem::remove_all(*app.data_dir());
  Reply r = call("free_space", {{"unrelated", true}});
  ASSERT_FALSE(r.is_error()) << text_of(r);
  EXPECT_TRUE(r.json.is_number_unsigned());
  EXPECT_TRUE(std::filesystem::is_directory(*app.data_dir()));
}

TEST_F(Dispatcher, FreeSpaceFailsWithTheFileSystemsOwnText) {
  // A regular file stands where a folder is expected, so `blocker/inside` can't be reached. The
  // failure text must equal the standard library's message for not_a_directory.
  auto blocker = *app.data_dir() / "file";
  std::ofstream(blocker) << "x";
  auto r = quorvel::free_space_at(blocker / "inside");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), std::make_error_code(std::errc::not_a_directory).message());
}

// What `df` reports as available for the same folder, in bytes.
std::uint64_t df_available(const std::filesystem::path& folder) {
  // `-B1` makes df print bytes, and `tail -n 1` drops its header line. A failed popen or an empty
  // read gives 0.
  std::string cmd = "df -B1 --output=avail '" + folder.string() + "' | tail -n 1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[64] = {};
  std::uint64_t v = 0;
  if (fgets(buf, sizeof buf, p)) v = std::strtoull(buf, nullptr, 10);
  pclose(p);
  return v;
}

TEST_F(Dispatcher, FreeSpaceAgreesWithDf) {
  Reply r = call("free_space");
  ASSERT_FALSE(r.is_error()) << text_of(r);
  double ours = r.json.get<double>();
  double df = static_cast<double>(df_available(*app.data_dir()));
  // A zero from df_available fails here instead of being compared. The tolerance is 1% of df's
  // figure: 50 GB available allows 500 MB of difference.
  ASSERT_GT(df, 0);
  EXPECT_NEAR(ours, df, df * 0.01);
}

TEST_F(Dispatcher, CrashReportsTakeAnswersAnArrayWhenNothingWaits) {
  Reply r = call("crash_reports_take", {{"ignored", 1}});
  ASSERT_FALSE(r.is_error());
  EXPECT_EQ(r.json, Json::array());
}

TEST_F(Dispatcher, OpenedFilesTakeEmptiesTheList) {
  auto list = std::make_shared<quorvel::opened_files::OpenedFiles>();
  app.manage(list);
  // The list is registered as managed state first, so `opened_files_take` finds it. The second
  // take proves the first one emptied it.
  list->push({"/a/one.mp4", "/a/two.wav"});
  Reply r = call("opened_files_take");
  ASSERT_FALSE(r.is_error()) << text_of(r);
  EXPECT_EQ(r.json, (Json{"/a/one.mp4", "/a/two.wav"}));
  EXPECT_EQ(call("opened_files_take").json, Json::array());
}

}  // namespace
