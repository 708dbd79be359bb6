// A real encoder's stream (60-frame GOP at 30 fps, with audio) cut into pieces: every
// piece starts with the tables before a keyframe and plays about two seconds on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "live_pieces/pieces.h"
#include "live_pieces/splitter.h"
#include "run_process.h"
#include "temp_folder.h"

namespace quorvel::live_pieces {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::run_process;

// Reads the whole file; a missing file gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PiecesFromFfmpeg, TwoSecondPlayablePieces) {
  TempFolder dir;
  auto source = dir.path() / "in.ts";
  // Seven seconds at 30 fps is 210 frames. With -g 60 and no B-frames, keyframes fall on frames 0,
  // 60, 120 and 180, so the pieces should hold 60, 60, 60 and 30 frames.
  auto made = run_process({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
                           "-f", "lavfi", "-i", "sine=frequency=440", "-t", "7", "-c:v", "libx264", "-g", "60", "-bf",
                           "0", "-c:a", "aac", "-f", "mpegts", source.string()},
                          300);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto bytes = read_file(source);

  std::vector<PieceEvent> events;
  PieceSplitter splitter(dir.path() / "pieces", [&](const PieceEvent& e) { events.push_back(e); });
  ASSERT_TRUE(splitter.open());
  // Feeds 64 KiB chunks with a default time point and cuts after each, so the clock never
  // advances.
  for (std::size_t at = 0; at < bytes.size(); at += 65536) {
    splitter.append(std::span(bytes).subspan(at, std::min<std::size_t>(65536, bytes.size() - at)), {});
    ASSERT_TRUE(splitter.cut({}));
  }
  ASSERT_TRUE(splitter.finish());
  // Four piece events, then the closing event, which repeats seq 3.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events.back().last);
  EXPECT_EQ(events.back().seq, 3);

  std::vector<std::uint8_t> joined;
  for (int seq = 0; seq < 4; ++seq) {
    auto path = dir.path() / "pieces" / piece_file_name(seq);
    auto piece = read_file(path);
    joined.insert(joined.end(), piece.begin(), piece.end());
    // SDT or PAT first.
    ASSERT_GE(piece.size(), 188u);
    std::uint16_t pid = static_cast<std::uint16_t>(((piece[1] & 0x1F) << 8) | piece[2]);
    // 0x11 is the SDT PID and 0 is the PAT PID.
    EXPECT_TRUE(pid == 0x11 || pid == 0) << seq;
    auto probe = run_process({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                              "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
    // atoi gives 0 on empty output, so a failed probe shows up as a frame-count mismatch.
    int frames = std::atoi(probe.out.c_str());
    if (seq < 3) EXPECT_EQ(frames, 60) << seq;
    else EXPECT_EQ(frames, 30) << seq;
  }
  // The pieces joined in order must equal the encoder's file byte for byte.
  EXPECT_EQ(joined, bytes);
}

}  // namespace
}  // namespace quorvel::live_pieces
