/*
 * Tests the plain functions behind the piece commands against a throwaway cache folder. They cover
 * name checking, mapping a name to stream-pieces/<name>, reading, deleting one piece, clearing a
 * broadcast and listing what is left. Each test lays out files with write, calls a function with
 * the cache root and compares the result or its message. For file-system failures that message
 * includes the system's error string.
 */
#include "live_pieces/pieces.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.h"

namespace quorvel::live_pieces {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  // Makes the parent folders first so that any nested path can be written in one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(BroadcastName, OnlyShortPlainNames) {
  // 64 characters is the longest name accepted.
  for (std::string ok : {std::string("a"), std::string("demo-1"), std::string("A_b-9"), std::string(64, 'x')}) EXPECT_TRUE(is_broadcast_name(ok)) << ok;
  // string("a\0b", 3) keeps the NUL that the char* constructor would cut off. "a.ts" shows that a
  // dot is refused even inside a name.
  for (std::string bad : {std::string(), std::string(65, 'x'), std::string("."), std::string(".."), std::string("../x"),
                          std::string("a/b"), std::string("a b"), std::string("ä"), std::string("a\0b", 3),
                          std::string("a.ts"), std::string("/abs")})
    EXPECT_FALSE(is_broadcast_name(bad)) << bad;
}

TEST(BroadcastName, FolderInTheCache) {
  // "/cache" need not exist, because only a path is built.
  auto folder = broadcast_folder("/cache", "demo-1");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, fs::path("/cache/stream-pieces/demo-1"));
  auto refused = broadcast_folder("/cache", "..");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "That isn't a broadcast's name.");
}

TEST(PieceCommands, ReadDoneAndReadAgain) {
  TempFolder cache;
  write(cache.path() / "stream-pieces/demo-1/7.ts", "piece seven");
  auto bytes = live_piece_read(cache.path(), "demo-1", 7);
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "piece seven");

  EXPECT_TRUE(live_piece_done(cache.path(), "demo-1", 7));
  // done succeeds again for a deleted piece and also for a broadcast that has no folder.
  EXPECT_TRUE(live_piece_done(cache.path(), "demo-1", 7));
  EXPECT_TRUE(live_piece_done(cache.path(), "never-made", 3));
  auto gone = live_piece_read(cache.path(), "demo-1", 7);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "That piece isn't here: No such file or directory");

  // The largest uint64 seq maps to its decimal file name; an empty file reads as empty bytes, not
  // as an error.
  write(cache.path() / "stream-pieces/demo-1/18446744073709551615.ts", "");
  auto empty = live_piece_read(cache.path(), "demo-1", 18446744073709551615ull);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PieceCommands, RefuseBadNamesBeforeTouchingFiles) {
  TempFolder cache;
  write(cache.path() / "secret.ts", "outside");
  // create_directories makes stream-pieces/x, so this file resolves to cache/0.ts.
  write(cache.path() / "stream-pieces/x/../../0.ts", "outside");
  for (const char* name : {"..", "../..", "", "a b"}) {
    auto read = live_piece_read(cache.path(), name, 0);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.message(), "That isn't a broadcast's name.");
    EXPECT_EQ(live_piece_done(cache.path(), name, 0).message(), "That isn't a broadcast's name.");
    EXPECT_EQ(live_pieces_clear(cache.path(), name).message(), "That isn't a broadcast's name.");
  }
  // Neither file outside stream-pieces was touched.
  EXPECT_TRUE(fs::exists(cache.path() / "0.ts"));
  EXPECT_TRUE(fs::exists(cache.path() / "secret.ts"));
}

TEST(PieceCommands, OtherFailuresGiveTheSystemText) {
  TempFolder cache;
  // 4.ts is a non-empty folder, so read fails with "Is a directory" and done returns the bare
  // system text with no prefix.
  fs::create_directories(cache.path() / "stream-pieces/demo/4.ts/inside");
  auto read = live_piece_read(cache.path(), "demo", 4);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.message(), "That piece isn't here: Is a directory");
  auto done = live_piece_done(cache.path(), "demo", 4);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.message(), "Directory not empty");
}

TEST(PieceCommands, ClearRemovesEverything) {
  TempFolder cache;
  write(cache.path() / "stream-pieces/demo-1/1.ts", "a");
  // .part files are removed as well, while the other broadcast's folder stays.
  write(cache.path() / "stream-pieces/demo-1/2.part", "b");
  write(cache.path() / "stream-pieces/other/1.ts", "c");
  EXPECT_TRUE(live_pieces_clear(cache.path(), "demo-1"));
  EXPECT_FALSE(fs::exists(cache.path() / "stream-pieces/demo-1"));
  EXPECT_TRUE(fs::exists(cache.path() / "stream-pieces/other/1.ts"));
  // Clearing a broadcast that is already gone, or never existed, succeeds.
  EXPECT_TRUE(live_pieces_clear(cache.path(), "demo-1"));
  EXPECT_TRUE(live_pieces_clear(cache.path(), "never"));
}

TEST(PieceCommands, PiecesLeft) {
  TempFolder cache;
  EXPECT_TRUE(live_pieces_left(cache.path()).empty());
  // Kept seqs come from "10", "3", "12", "+5", "-2" and "07": a sign and leading zeros are
  // accepted, and the result is sorted ascending. Dropped: other suffixes, names without digits, a
  // value beyond int64 and a fraction.
  for (const char* f : {"10.ts", "3.ts", "12.ts", "13.part", "notes.txt", "x.ts", ".ts", "+5.ts", "-2.ts", "07.ts",
                        "99999999999999999999.ts", "1.5.ts"})
    write(cache.path() / "stream-pieces/demo-1" / f, "");
  fs::create_directories(cache.path() / "stream-pieces/empty");
  fs::create_directories(cache.path() / "stream-pieces/has space");
  // A plain file with a valid name still appears, with no pieces.
  write(cache.path() / "stream-pieces/file-not-folder", "");
  auto left = live_pieces_left(cache.path());
  // The map lets the checks ignore the order that live_pieces_left returns.
  std::map<std::string, std::vector<std::int64_t>> got(left.begin(), left.end());
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(got["demo-1"], (std::vector<std::int64_t>{-2, 3, 5, 7, 10, 12}));
  EXPECT_TRUE(got.contains("empty") && got["empty"].empty());
  EXPECT_TRUE(got.contains("file-not-folder") && got["file-not-folder"].empty());
  EXPECT_FALSE(got.contains("has space"));
}

}  // namespace
}  // namespace quorvel::live_pieces
