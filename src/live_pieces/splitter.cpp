/*
 * Cuts a buffered transport stream into numbered piece files. append only buffers bytes. cut then
 * scans whole packets, learns the PMT PID from the PAT and the H.264 PID from the PMT, and ends a
 * piece just before a keyframe that crosses the next two-second mark, together with the table
 * packets before that keyframe. Size and clock limits cut when no such keyframe comes.
 * run_pieces_worker calls open once, then append and cut for each chunk or timeout, and finish at
 * the end.
 */
#include "live_pieces/splitter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "live_captions/ts.h"
#include "live_pieces/pieces.h"

namespace quorvel::live_pieces {

namespace fs = std::filesystem;
namespace ts = live_captions::ts;
using webhost::fail;

namespace {

// PTS values are 33 bits, so a difference masked to 33 bits stays correct across a wrap.
constexpr std::uint64_t kPtsMask = (std::uint64_t{1} << 33) - 1;

std::string system_text(int error) { return std::system_category().message(error); }

}  // namespace

webhost::Status write_piece_file(const fs::path& folder, std::uint64_t seq, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  const std::string prefix = "Couldn't save the stream to send: ";
  const fs::path part = folder / partial_file_name(seq);
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(prefix + system_text(errno));
  auto failed = [&](int error) {
    ::close(fd);
    return fail(prefix + system_text(error));
  };
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    at += static_cast<std::size_t>(n);
  }
  // On the disk before it is announced, so a piece read after a crash is whole.
  if (::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) return fail(prefix + system_text(errno));
  // The rename replaces any existing "<seq>.ts" in one step, so a reader sees either no piece or
  // the whole piece.
  if (::rename(part.c_str(), (folder / piece_file_name(seq)).c_str()) != 0) return fail(prefix + system_text(errno));
  return {};
}

PieceSplitter::PieceSplitter(fs::path folder, Emit emit) : folder_(std::move(folder)), emit_(std::move(emit)) {
  buffer_.reserve(kInitialRoom);
}

webhost::Status PieceSplitter::open() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return fail("Couldn't make a folder for the stream: " + ec.message());
  return {};
}

void PieceSplitter::append(std::span<const std::uint8_t> chunk, Clock::time_point now) {
  // An empty buffer restarts the clock-cut timer when the first new bytes arrive.
  if (buffer_.empty()) last_cut_ = now;
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
}

webhost::Status PieceSplitter::write_piece(std::size_t n) {
  if (n == 0) return {};
  // The file is written before the event is emitted and before the bytes are erased, so a failed
  // write keeps the bytes buffered and leaves next_seq_ unchanged.
  if (auto written = write_piece_file(folder_, next_seq_, std::span(buffer_).first(n)); !written) return written;
  if (emit_) emit_(PieceEvent{static_cast<std::int64_t>(next_seq_), n, false});
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  ++next_seq_;
  return {};
}

void PieceSplitter::dropped_front(std::size_t n) {
  // After n bytes leave the front of the buffer, the scan position and the table-run start move
  // back by n, clamped at 0.
  scan_ = scan_ > n ? scan_ - n : 0;
  if (run_start_) run_start_ = *run_start_ > n ? *run_start_ - n : 0;
}

webhost::Status PieceSplitter::cut(Clock::time_point now) {
  while (scan_ + ts::kPacketSize <= buffer_.size()) {
    auto packet = std::span<const std::uint8_t>(buffer_).subspan(scan_, ts::kPacketSize);
    auto header = ts::parse_header(packet);
    if (!header) {  // off the packet grid: skipped whole
      run_start_.reset();
      scan_ += ts::kPacketSize;
      continue;
    }
    const std::uint16_t pid = header->pid;
    bool table = false;
    if (pid == ts::kPatPid && header->unit_start && header->has_payload) {
      if (auto pmt = ts::find_pmt_pid(ts::payload(packet, *header))) pmt_pid_ = pmt;
      table = true;
    } else if (pid == ts::kSdtPid || (pmt_pid_ && pid == *pmt_pid_)) {
      if (pmt_pid_ && pid == *pmt_pid_ && header->unit_start && header->has_payload) {
        if (auto video = ts::find_h264_pid(ts::payload(packet, *header))) video_pid_ = video;
      }
      table = true;
    }
    if (table) {
      if (!run_start_) run_start_ = scan_;
      scan_ += ts::kPacketSize;
      continue;
    }

    std::optional<std::uint64_t> pts;
    if (header->unit_start && video_pid_ && pid == *video_pid_ && ts::random_access(packet, *header))
      pts = ts::pes_pts(ts::payload(packet, *header));
    if (pts) {
      if (!first_key_pts_) {
        first_key_pts_ = pts;
        next_mark_ = 1;
      } else {
        // For example, with a first keyframe PTS of 0 and this one at 171000, 171000 + 9000 =
        // 180000 reaches mark 1 × 180000. A piece is cut, and next_mark_ becomes 180000 / 180000 +
        // 1 = 2.
        const std::uint64_t elapsed = ((*pts - *first_key_pts_) & kPtsMask) + kToleranceTicks;
        if (elapsed >= next_mark_ * kMarkTicks) {
          next_mark_ = elapsed / kMarkTicks + 1;
          // The piece ends before any table run that precedes this keyframe, so the next piece
          // starts with the PAT/PMT/SDT packets. When this position is 0, nothing is written.
          const std::size_t at = run_start_.value_or(scan_);
          if (at > 0) {
            if (auto written = write_piece(at); !written) return written;
            last_cut_ = now;
            scan_ -= at;
          }
        }
      }
    }
    run_start_.reset();
    scan_ += ts::kPacketSize;
  }

  // Without keyframes at the marks, fixed-size pieces keep the buffer from growing past
  // kMaxBuffered.
  while (buffer_.size() > kMaxBuffered) {
    if (auto written = write_piece(kForcedPiece); !written) return written;
    last_cut_ = now;
    dropped_front(kForcedPiece);
  }
  // With no video PID known, everything buffered for kClockCut goes out as whole packets. A
  // trailing partial packet stays in the buffer for the next chunk.
  if (!video_pid_ && now - last_cut_ >= kClockCut && buffer_.size() >= ts::kPacketSize) {
    const std::size_t whole = buffer_.size() - buffer_.size() % ts::kPacketSize;
    if (auto written = write_piece(whole); !written) return written;
    last_cut_ = now;
    dropped_front(whole);
  }
  return {};
}

webhost::Status PieceSplitter::finish() {
  if (auto written = write_piece(buffer_.size()); !written) return written;
  // The final event carries the last seq written, or -1 when no piece was ever written.
  if (emit_) emit_(PieceEvent{static_cast<std::int64_t>(next_seq_) - 1, 0, true});
  return {};
}

void run_pieces_worker(const fs::path& folder, const PiecesWorkerHooks& hooks) {
  PieceSplitter splitter(folder, hooks.emit);
  if (auto made = splitter.open(); !made) {
    hooks.fail(made.message());
    return;
  }
  for (;;) {
    Chunk chunk;
    NextChunk got = hooks.next(kPiecesWait, chunk);
    if (got == NextChunk::Ended) {
      if (auto done = splitter.finish(); !done) {
        hooks.fail(done.message());
        return;
      }
      hooks.end();
      return;
    }
    // A timeout still reaches cut, so clock cuts happen while the stream is silent. A null chunk
    // is ignored.
    if (got == NextChunk::Chunk && chunk) {
      splitter.append(*chunk, PieceSplitter::Clock::now());
      hooks.took(chunk->size());
    }
    if (auto cut = splitter.cut(PieceSplitter::Clock::now()); !cut) {
      hooks.fail(cut.message());
      return;
    }
  }
}

}  // namespace quorvel::live_pieces
