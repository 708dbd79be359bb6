/*
 * Drives the four piece commands through a test app the way a window would call them. SetUp
 * registers them for any window and seeds cache/stream-pieces/demo-1/3.ts with "abc". Each test
 * then calls a command by name with JSON arguments and checks the Reply: raw bytes for a read,
 * null on success for done and clear, and error strings that carry the system message. Within a
 * test, each call sees the folder as the previous calls left it.
 */
#include "live_pieces/ipc.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_app.h"

namespace quorvel::live_pieces {
namespace {

namespace fs = std::filesystem;
using webhost::Json;
using webhost::Reply;

class PieceCommandsIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.set_app_commands(webhost::AppCommands().any_window({{"live_piece_read", live_piece_read_command},
                                                             {"live_piece_done", live_piece_done_command},
                                                             {"live_pieces_left", live_pieces_left_command},
                                                             {"live_pieces_clear", live_pieces_clear_command}}));
    folder_ = *app_.cache_dir() / "stream-pieces" / "demo-1";
    fs::create_directories(folder_);
    // Written without a newline so that the read can be compared with exactly "abc".
    std::ofstream(folder_ / "3.ts", std::ios::binary) << "abc";
  }
  // The first argument is an empty string because the commands are registered with any_window.
  Reply call(const std::string& command, Json args) { return app_.call("", command, std::move(args)); }

  webhost::testing::TestApp app_;
  fs::path folder_;
};

TEST_F(PieceCommandsIpc, ReadGivesRawBytes) {
  auto reply = call("live_piece_read", {{"name", "demo-1"}, {"seq", 3}});
  ASSERT_EQ(reply.kind, Reply::Kind::Bytes) << reply.json.dump();
  EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.end()), "abc");

  reply = call("live_piece_read", {{"name", "demo-1"}, {"seq", 4}});
  ASSERT_TRUE(reply.is_error());
  // The system's error text follows the fixed prefix.
  EXPECT_EQ(reply.json, "That piece isn't here: No such file or directory");
  // A name with a path part fails the name check.
  reply = call("live_piece_read", {{"name", "../demo-1"}, {"seq", 3}});
  EXPECT_EQ(reply.json, "That isn't a broadcast's name.");
}

TEST_F(PieceCommandsIpc, ArgumentsAreCheckedFirst) {
  auto reply = call("live_piece_read", Json::object());
  ASSERT_TRUE(reply.is_error());
  EXPECT_NE(reply.json.get<std::string>().find("`name`"), std::string::npos) << reply.json;
  // A negative number, a fraction, a string and null all fail seq validation; rfind(..., 0) == 0
  // tests for the prefix.
  for (Json seq : {Json(-1), Json(1.5), Json("3"), Json(nullptr)}) {
    reply = call("live_piece_done", {{"name", "demo-1"}, {"seq", seq}});
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.json.get<std::string>().rfind("invalid args `seq` for command `live_piece_done`", 0), 0u)
        << reply.json;
  }
  // Calls that failed their argument checks left the piece in place.
  EXPECT_TRUE(fs::exists(folder_ / "3.ts"));
}

TEST_F(PieceCommandsIpc, DoneLeftAndClear) {
  std::ofstream(folder_ / "10.ts") << "x";
  auto left = call("live_pieces_left", Json::object());
  ASSERT_FALSE(left.is_error());
  // Seqs come in numeric order: 3 before 10, where text order would put "10" first.
  EXPECT_EQ(left.json, Json::parse(R"([["demo-1",[3,10]]])"));

  EXPECT_EQ(call("live_piece_done", {{"name", "demo-1"}, {"seq", 3}}).json, nullptr);
  // A second done on a piece that is already gone is not an error.
  EXPECT_FALSE(call("live_piece_done", {{"name", "demo-1"}, {"seq", 3}}).is_error());
  EXPECT_EQ(call("live_pieces_left", Json::object()).json, Json::parse(R"([["demo-1",[10]]])"));

  EXPECT_EQ(call("live_pieces_clear", {{"name", "demo-1"}}).json, nullptr);
  EXPECT_FALSE(fs::exists(folder_));
  // After clear the folder is gone from the list as well, so the result is an empty array.
  EXPECT_EQ(call("live_pieces_left", Json::object()).json, Json::array());
  EXPECT_EQ(call("live_pieces_clear", {{"name", "a b"}}).json, "That isn't a broadcast's name.");
}

}  // namespace
}  // namespace quorvel::live_pieces
