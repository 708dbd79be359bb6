/*
 * Feeds PieceSplitter hand-built transport streams and checks where it cuts. stream() lays out 30
 * fps video, with the PAT, PMT and a PID 17 packet plus a PCR before each chosen keyframe, and one
 * audio packet per frame. feed() appends the stream in chunks and calls cut after each, with a
 * clock that moves 100 ms per chunk. Tests read back the written pieces and the PieceEvents; after
 * finish, a last event closes the stream. The PiecesWorker test drives run_pieces_worker through
 * hooks backed by FakeQueue.
 */
#include "live_pieces/splitter.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "live_pieces/pieces.h"
#include "temp_folder.h"
#include "ts_fixture.h"

namespace quorvel::live_pieces {
namespace {

namespace fs = std::filesystem;
namespace fx = live_captions::fixture;
using fx::Bytes;
using Clock = PieceSplitter::Clock;

Bytes table_run(std::uint8_t counter) {
  // The three packets share one counter value, which is fine because each PID keeps its own
  // sequence.
  return fx::join({fx::packet(0, true, counter, fx::pat_payload(fx::kPmtPid)),
                   fx::packet(fx::kPmtPid, true, counter, fx::pmt_payload(fx::kVideoPid)),
                   fx::packet(17, true, counter, Bytes(30, 0x42))});
}

// 30 frames per second for `seconds`; a keyframe (with PAT, PMT and SDT before it) at
// each of `keyframes` (frame numbers), other frames plain, an audio packet every frame.
Bytes stream(int frames, const std::vector<int>& keyframes, std::uint64_t first_pts = 126000) {
  // Separate counters, each advanced once per packet on its PID.
  std::uint8_t video = 0, audio = 0, tables = 0;
  std::vector<Bytes> parts;
  for (int f = 0; f < frames; ++f) {
    bool key = std::find(keyframes.begin(), keyframes.end(), f) != keyframes.end();
    if (key) parts.push_back(table_run(tables++));
    // 3000 ticks per frame is 1/30 s at the 90 kHz PTS clock, and the default first_pts of 126000
    // is 1.4 s.
    auto pes = fx::video_pes(first_pts + 3000ull * f);
    // Every frame carries the same default elementary stream. A keyframe differs only by the
    // random access/PCR adaptation field and the tables in front of it.
    parts.push_back(fx::join(fx::packetize(fx::kVideoPid, pes, video, key)));
    parts.push_back(fx::packet(fx::kAudioPid, true, audio++, Bytes(184, 0xAA)));
  }
  return fx::join(parts);
}

struct Recorder {
  std::vector<PieceEvent> events;
  PieceSplitter::Emit emit() {
    // Captures this, so the Recorder must outlive every call the splitter makes to emit.
    return [this](const PieceEvent& e) { events.push_back(e); };
  }
};

Bytes read_piece(const fs::path& folder, std::uint64_t seq) {
  std::ifstream in(folder / piece_file_name(seq), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds the stream in chunks, one "read" per 100 ms of clock.
void feed(PieceSplitter& splitter, const Bytes& bytes, std::size_t chunk = 50000, Clock::time_point t = Clock::time_point{}) {
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    // 50000 is not a multiple of 188, so packets straddle the chunk ends.
    splitter.append(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)), t);
    ASSERT_TRUE(splitter.cut(t));
    t += std::chrono::milliseconds(100);
  }
}

TEST(PieceSplitter, TwoSecondPiecesStartingWithTheTables) {
  TempFolder dir;
  Recorder rec;
  PieceSplitter splitter(dir.path() / "demo", rec.emit());
  ASSERT_TRUE(splitter.open());
  // 300 frames is 10 s; a keyframe every 60 frames gives five 2-second pieces.
  auto bytes = stream(300, {0, 60, 120, 180, 240});
  feed(splitter, bytes);
  ASSERT_TRUE(splitter.finish());

  // Five pieces plus the closing event.
  ASSERT_EQ(rec.events.size(), 6u);
  Bytes joined;
  for (int seq = 0; seq < 5; ++seq) {
    EXPECT_EQ(rec.events[seq].seq, seq);
    EXPECT_FALSE(rec.events[seq].last);
    auto piece = read_piece(dir.path() / "demo", seq);
    EXPECT_EQ(piece.size(), rec.events[seq].bytes);
    EXPECT_EQ(piece.size() % 188, 0u);
    // PAT first; the piece holds 60 pictures.
    ASSERT_GE(piece.size(), 188u);
    // Sync byte, then the unit-start flag with PID 0: the PAT packet.
    EXPECT_EQ(Bytes(piece.begin(), piece.begin() + 3), (Bytes{0x47, 0x40, 0x00}));
    EXPECT_EQ(fx::demux(piece).video_pes.size(), 60u) << seq;
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(rec.events[5].seq, 4);
  // The closing event repeats the last seq with zero bytes.
  EXPECT_EQ(rec.events[5].bytes, 0u);
  EXPECT_TRUE(rec.events[5].last);
  EXPECT_FALSE(fs::exists(dir.path() / "demo" / partial_file_name(4)));
}

TEST(PieceSplitter, MarksHaveATenthOfASecondOfTolerance) {
  // A keyframe up to 0.1 s before the mark cuts; one earlier does not.
  // Frame 57 is 1.9 s after the first keyframe: with the tolerance exactly at the mark.
  for (auto [frame, cuts] : {std::pair{57, 1u}, std::pair{56, 0u}}) {
    TempFolder dir;
    Recorder rec;
    PieceSplitter splitter(dir.path(), rec.emit());
    // The mark is at frame 60 (2 s). Frame 57 is 0.1 s before it and frame 56 is about 0.133 s
    // before it. Without finish only cut events are counted, so a cut gives one piece of frames 0
    // to 56.
    auto bytes = stream(90, {0, frame});
    feed(splitter, bytes);
    EXPECT_EQ(rec.events.size(), cuts) << frame;
  }
}

TEST(PieceSplitter, AGapBetweenKeyframesMovesTheMark) {
  TempFolder dir;
  Recorder rec;
  PieceSplitter splitter(dir.path(), rec.emit());
  // Keyframes at 0 s, 2 s, 9 s (after a 7-second gap), 9.5 s, 10 s.
  feed(splitter, stream(330, {0, 60, 270, 285, 300}));
  ASSERT_TRUE(splitter.finish());
  ASSERT_EQ(rec.events.size(), 5u);
  // Pieces: 0-2 s, 2-9 s (cut at the first keyframe after the gap), 9-10 s (the next
  // even second), then the rest.
  std::vector<std::size_t> pictures;
  for (int seq = 0; seq < 4; ++seq) pictures.push_back(fx::demux(read_piece(dir.path(), seq)).video_pes.size());
  // 60 frames; then 270 - 60 = 210, since frame 285 does not cut; then 300 - 270 = 30 and 330 -
  // 300 = 30.
  EXPECT_EQ(pictures, (std::vector<std::size_t>{60, 210, 30, 30}));
}

TEST(PieceSplitter, StreamWithoutVideoIsCutByTheClock) {
  TempFolder dir;
  Recorder rec;
  PieceSplitter splitter(dir.path(), rec.emit());
  Bytes audio;
  for (int i = 0; i < 100; ++i) {
    auto p = fx::packet(fx::kAudioPid, true, static_cast<std::uint8_t>(i), Bytes(184, 0xAA));
    audio.insert(audio.end(), p.begin(), p.end());
  }
  Clock::time_point t{};
  auto at = [&](int ms) { return t + std::chrono::milliseconds(ms); };
  splitter.append(std::span(audio).first(1000), at(0));
  ASSERT_TRUE(splitter.cut(at(0)));
  splitter.append(std::span(audio).subspan(1000, 1000), at(1000));
  // 1999 ms is just short of 2 s after the first cut call.
  ASSERT_TRUE(splitter.cut(at(1999)));
  EXPECT_TRUE(rec.events.empty());
  ASSERT_TRUE(splitter.cut(at(2000)));
  ASSERT_EQ(rec.events.size(), 1u);
  // 1880 is ten 188-byte packets out of the 2000 bytes appended; the 120 bytes of a partial packet
  // stay.
  EXPECT_EQ(rec.events[0].bytes, 1880u);  // whole packets only
  EXPECT_EQ(splitter.buffered(), 120u);
  // The next cut counts from this one.
  splitter.append(std::span(audio).subspan(2000, 3000), at(2100));
  // 3120 bytes are now held, and 3900 ms is only 1900 ms after the cut at 2000, so nothing is
  // written.
  ASSERT_TRUE(splitter.cut(at(3900)));
  EXPECT_EQ(rec.events.size(), 1u);
  ASSERT_TRUE(splitter.cut(at(4000)));
  ASSERT_EQ(rec.events.size(), 2u);
  // 3008 is sixteen packets out of 3120, leaving 112 bytes.
  EXPECT_EQ(rec.events[1].bytes, 3008u);
}

TEST(PieceSplitter, PiecesAreBoundedWithoutKeyframes) {
  TempFolder dir;
  Recorder rec;
  PieceSplitter splitter(dir.path(), rec.emit());
  // PSI names a video PID, but no keyframe ever comes: only the size bound cuts.
  Bytes chunk = fx::join({fx::packet(0, true, 0, fx::pat_payload(fx::kPmtPid)),
                          fx::packet(fx::kPmtPid, true, 0, fx::pmt_payload(fx::kVideoPid))});
  Bytes filler = fx::packet(fx::kVideoPid, false, 0, Bytes(184, 1));
  while (chunk.size() < 1 << 20) chunk.insert(chunk.end(), filler.begin(), filler.end());
  for (int i = 0; i < 13; ++i) {
    splitter.append(chunk, Clock::time_point{} + std::chrono::seconds(i * 10));
    ASSERT_TRUE(splitter.cut(Clock::time_point{} + std::chrono::seconds(i * 10)));
  }
  ASSERT_EQ(rec.events.size(), 2u);
  // 6291420 bytes is 33465 packets, the most whole packets that fit in 6 MiB (6291456). The two
  // pieces take 12582840 of the 13632632 bytes fed.
  EXPECT_EQ(rec.events[0].bytes, 6291420u);
  EXPECT_EQ(rec.events[1].bytes, 6291420u);
  EXPECT_LE(splitter.buffered(), PieceSplitter::kMaxBuffered);
}

TEST(PieceSplitter, FinalEventWithoutPieces) {
  TempFolder dir;
  Recorder rec;
  PieceSplitter splitter(dir.path(), rec.emit());
  ASSERT_TRUE(splitter.finish());
  ASSERT_EQ(rec.events.size(), 1u);
  // With nothing appended, finish still reports once, with seq -1 marking that no piece exists.
  EXPECT_EQ(rec.events[0].seq, -1);
  EXPECT_TRUE(rec.events[0].last);
  // The rest of the buffer, partial packet and all, becomes the last piece.
  Recorder rec2;
  PieceSplitter rest(dir.path(), rec2.emit());
  // Three bytes, short of one packet.
  rest.append(Bytes{0x47, 1, 2}, Clock::time_point{});
  ASSERT_TRUE(rest.cut(Clock::time_point{}));
  ASSERT_TRUE(rest.finish());
  ASSERT_EQ(rec2.events.size(), 2u);
  EXPECT_EQ(rec2.events[0].bytes, 3u);
  // First the 3-byte piece, then the closing event for seq 0.
  EXPECT_EQ(rec2.events[1].seq, 0);
}

TEST(PieceSplitter, FailuresNameTheCause) {
  TempFolder dir;
  std::ofstream(dir.path() / "file") << "x";
  // The parent is a regular file, so the folder cannot be made.
  PieceSplitter blocked(dir.path() / "file" / "demo", {});
  auto made = blocked.open();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.message(), "Couldn't make a folder for the stream: Not a directory");

  // A folder with the name of the first partial file makes writing piece 0 fail.
  fs::create_directories(dir.path() / "demo" / "0.part");
  Recorder rec;
  PieceSplitter splitter(dir.path() / "demo", rec.emit());
  ASSERT_TRUE(splitter.open());
  // Two 188-byte packets filled with 0x47.
  splitter.append(Bytes(376, 0x47), Clock::time_point{});
  auto written = splitter.finish();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.message(), "Couldn't save the stream to send: Is a directory");
  // No event is sent when nothing could be written.
  EXPECT_TRUE(rec.events.empty());
}

// A queue as the session gives it: chunks, then the end.
struct FakeQueue {
  std::deque<Chunk> chunks;
  int timeouts_between = 1;
  int waits = 0;
  NextChunk next(Chunk& out) {
    // With timeouts_between 1, waits 0, 2, 4 and so on deliver, and waits 1, 3, 5 and so on time
    // out. Ended comes on a delivering turn once chunks is empty.
    if (waits++ % (timeouts_between + 1) != 0) return NextChunk::Timeout;
    if (chunks.empty()) return NextChunk::Ended;
    out = chunks.front();
    chunks.pop_front();
    return NextChunk::Chunk;
  }
};

TEST(PiecesWorker, RunsToTheEndOfTheStream) {
  TempFolder dir;
  FakeQueue queue;
  // 130 frames with keyframes at 0, 60 and 120 give pieces of 60, 60 and 10 frames, then a last
  // event that repeats seq 2.
  auto bytes = stream(130, {0, 60, 120});
  for (std::size_t at = 0; at < bytes.size(); at += 65536)
    queue.chunks.push_back(std::make_shared<const std::vector<std::uint8_t>>(
        bytes.begin() + static_cast<std::ptrdiff_t>(at),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 65536))));
  std::vector<std::string> log;
  std::size_t took = 0;
  PiecesWorkerHooks hooks;
  hooks.next = [&](std::chrono::milliseconds timeout, Chunk& chunk) {
    // The worker waits 250 ms each time.
    EXPECT_EQ(timeout, std::chrono::milliseconds(250));
    return queue.next(chunk);
  };
  hooks.took = [&](std::size_t n) { took += n; };
  hooks.emit = [&](const PieceEvent& e) { log.push_back("piece " + std::to_string(e.seq) + (e.last ? " last" : "")); };
  hooks.fail = [&](const std::string& text) { log.push_back("fail " + text); };
  hooks.end = [&] { log.push_back("end"); };
  run_pieces_worker(dir.path() / "stream-pieces" / "demo", hooks);
  // took must add up every chunk's bytes.
  EXPECT_EQ(took, bytes.size());
  EXPECT_EQ(log, (std::vector<std::string>{"piece 0", "piece 1", "piece 2", "piece 2 last", "end"}));

  log.clear();
  std::ofstream(dir.path() / "blocker") << "x";
  // The folder path lies under a regular file, so the worker reports only the failure and never
  // calls end.
  run_pieces_worker(dir.path() / "blocker", hooks);
  EXPECT_EQ(log, (std::vector<std::string>{"fail Couldn't make a folder for the stream: Not a directory"}));
}

}  // namespace
}  // namespace quorvel::live_pieces
