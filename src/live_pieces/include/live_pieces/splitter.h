// Cuts a live session's transport stream into pieces of about two seconds, at keyframes,
// as numbered files in a pieces folder, for the web application to upload.
//
// The session's pieces destination thread runs `run_pieces_worker` with hooks onto its
// queue and status:
//
//   PiecesWorkerHooks hooks;
//   hooks.next = [&](auto timeout, Chunk& chunk) { ... wait on the queue ... };
//   hooks.took = [&](std::size_t n) { queued -= n; sent += n; mark_destination_live(...); };
//   hooks.emit = [&](const PieceEvent& e) { send "live-piece" {session, id, e.seq, e.bytes, e.last}; };
//   hooks.fail = [&](const std::string& text) { fail_destination(..., text); };
//   hooks.end = [&] { end_destination(...); };
//   run_pieces_worker(folder, hooks);
//
// `PieceSplitter` is the same work without the waiting, for callers with their own loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "webhost/result.h"

namespace quorvel::live_pieces {

struct PieceEvent {
  std::int64_t seq = -1;   // the final event: the last piece written, or -1
  std::uint64_t bytes = 0; // 0 in the final event
  bool last = false;
};

class PieceSplitter {
 public:
  using Clock = std::chrono::steady_clock;
  using Emit = std::function<void(const PieceEvent&)>;

  // A piece is cut at the first keyframe at or after each two-second mark (0.1 s early
  // counts), starting with the PAT/PMT/SDT run before it.
  static constexpr std::uint64_t kMarkTicks = 180000;
  static constexpr std::uint64_t kToleranceTicks = 9000;
  // Bounds a piece when the stream has no keyframes at the marks.
  static constexpr std::size_t kMaxBuffered = 0x5FFFFF;
  static constexpr std::size_t kForcedPiece = 33465 * 188;
  // Streams without video are cut by the clock.
  static constexpr std::chrono::seconds kClockCut{2};
  static constexpr std::size_t kInitialRoom = 6356992;

  PieceSplitter(std::filesystem::path folder, Emit emit);

  // Creates the folder: "Couldn't make a folder for the stream: " and the system's text.
  webhost::Status open();
  // Takes the next chunk of the stream (nothing is cut yet).
  void append(std::span<const std::uint8_t> chunk, Clock::time_point now);
  // Scans what arrived and writes the pieces that are complete by now; on a failed write,
  // "Couldn't save the stream to send: " and the system's text (nothing more may follow).
  webhost::Status cut(Clock::time_point now);
  // End of the stream: the rest becomes a last piece, then the final event is emitted.
  webhost::Status finish();

  std::uint64_t next_seq() const { return next_seq_; }
  std::size_t buffered() const { return buffer_.size(); }
  std::optional<std::uint16_t> video_pid() const { return video_pid_; }

 private:
  webhost::Status write_piece(std::size_t n);
  void dropped_front(std::size_t n);

  std::filesystem::path folder_;
  Emit emit_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t next_seq_ = 0;
  Clock::time_point last_cut_{};
  std::size_t scan_ = 0;
  std::optional<std::uint16_t> pmt_pid_;
  std::optional<std::uint16_t> video_pid_;
  std::optional<std::uint64_t> first_key_pts_;
  std::uint64_t next_mark_ = 1;
  std::optional<std::size_t> run_start_;  // start of the table packets just scanned
};

// Writes the first `n` bytes of `bytes` as piece `seq` of the folder: "<seq>.part",
// flushed to the disk, then moved over "<seq>.ts". Nothing to do for n = 0.
webhost::Status write_piece_file(const std::filesystem::path& folder, std::uint64_t seq,
                                 std::span<const std::uint8_t> bytes);

using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;
enum class NextChunk { Chunk, Timeout, Ended };

struct PiecesWorkerHooks {
  // Waits at most `timeout` for the next chunk of the stream.
  std::function<NextChunk(std::chrono::milliseconds timeout, Chunk& chunk)> next;
  // A chunk of n bytes was taken from the queue and handed to the pieces.
  std::function<void(std::size_t n)> took;
  std::function<void(const PieceEvent&)> emit;
  std::function<void(const std::string& text)> fail;
  std::function<void()> end;
};

inline constexpr std::chrono::milliseconds kPiecesWait{250};

// Runs until the stream ends (then `end`) or a folder or file can't be written (then
// `fail`); chunks still queued after a failure are not taken.
void run_pieces_worker(const std::filesystem::path& folder, const PiecesWorkerHooks& hooks);

}  // namespace quorvel::live_pieces
