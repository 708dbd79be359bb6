/*
 * Delivers the encoder's output to each destination. fan_out_chunk copies a read once into a
 * shared chunk and queues it on each destination's channel, raising that destination's queued
 * counter. Each destination thread either hands its queue to a pieces worker or runs
 * run_destination_sender. The sender feeds chunks to its own FFmpeg, watches that FFmpeg's stderr
 * for progress on a second thread, and retries failed attempts with a growing wait. Every status
 * change goes through LiveShared's locked status.
 */
#include "live/destination.h"

#include <algorithm>
#include <thread>

namespace quorvel::live {

using namespace std::chrono_literals;

namespace {

constexpr auto kReceiveWait = 500ms;
constexpr auto kFailurePause = 100ms;
constexpr auto kEndWait = 10s;
constexpr auto kEndPoll = 100ms;
// Until a destination has been live once, the third failure in a row gives up; after it has been
// live, it retries without limit.
constexpr std::uint32_t kAttemptsBeforeLive = 3;

}  // namespace

std::chrono::seconds retry_wait(std::uint32_t p) {
  // The wait doubles from 1 second per earlier failure, with the shift capped at 4 and the result
  // at 15: p=0 gives 1 s, p=3 gives 8 s, and p=4 gives 16, which becomes 15. Any larger p also
  // gives 15.
  return std::chrono::seconds(std::min<std::uint32_t>(1u << std::min<std::uint32_t>(p, 4), 15));
}

void fan_out_chunk(std::vector<DestinationQueue>& queues, LiveShared& shared, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto chunk = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < queues.size(); ++i) {
    auto& q = queues[i];
    // Only FFmpeg destinations are skipped over the limit. The chunk is dropped for that
    // destination alone, and it is marked behind until the sender's next retry wait ends.
    if (q.is_ffmpeg && q.queued->load() > kBehindLimit) {
      shared.with_status([&](LiveStatus& s) { s.destinations[i].behind = true; });
      continue;
    }
    // The count rises before the send, so the receiver's matching fetch_sub can never run before
    // this add.
    q.queued->fetch_add(chunk->size());
    q.sender.send(chunk);  // a finished destination drops it
  }
}

void read_destination_progress(ffmpeg::PipeReader& reader, std::atomic<bool>& progress, ffmpeg::LogTail& tail,
                               const ffmpeg::StreamKeyMask& mask) {
  ffmpeg::read_stderr_lines(reader, [&](const ffmpeg::StderrLine& line) {
    if (line.kind == ffmpeg::StderrLine::Kind::Log) {
      tail.push(mask.apply(line.text));
    } else if (line.key == "total_size") {
      auto n = ffmpeg::parse_u64(line.value);
      // A total_size above zero means FFmpeg has started producing output, which the sender treats
      // as going live. A zero or unparsable value is ignored.
      if (n && *n > 0) progress.store(true);
    }
  });
}

namespace {

// Removes the prefix if the spawner already added it, then adds it once, so both "X" and
// prefix+"X" become prefix+"X".
std::string start_failure_text(const std::string& spawner_text) {
  std::string_view cause = spawner_text;
  std::string_view prefix = ffmpeg::kStartFailedPrefix;
  if (cause.starts_with(prefix)) cause.remove_prefix(prefix.size());
  return std::string(prefix) + std::string(cause);
}

// One FFmpeg of a sender, with its progress reader.
struct Attempt {
  ffmpeg::FfmpegProcess process;
  std::shared_ptr<std::atomic<bool>> progress = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ffmpeg::LogTail> tail = std::make_shared<ffmpeg::LogTail>();
  std::thread reader;

  void finish_reader() {
    if (reader.joinable()) reader.join();
  }
  // The child is killed and reaped before the reader is joined, so the reader, which reads that
  // child's stderr, can see its pipe end.
  ~Attempt() {
    if (process.child) {
      (void)process.child->kill();
      (void)process.child->wait();
    }
    finish_reader();
  }
};

}  // namespace

void run_destination_sender(DestinationInput& in, const std::vector<std::string>& args, const ffmpeg::Spawner& spawner) {
  LiveShared& shared = *in.shared;
  const std::size_t i = in.index;
  ffmpeg::StreamKeyMask mask(args);
  std::uint32_t failures = 0;
  bool ever_live = false;

  for (;;) {
    auto spawned = spawner(args, true, false);
    if (!spawned) {
      // Never retried: the program is missing or the system refuses it.
      fail_destination(shared, i, mask.apply(start_failure_text(spawned.message())));
      return;
    }
    Attempt attempt;
    attempt.process = std::move(*spawned);
    // progress and tail are captured as shared-pointer copies, but attempt and mask by reference.
    // The join in finish_reader or the destructor keeps the thread from outliving them.
    attempt.reader = std::thread([&, progress = attempt.progress, tail = attempt.tail] {
      read_destination_progress(attempt.process.stderr_reader, *progress, *tail, mask);
    });
    auto& child = *attempt.process.child;
    auto& stdin_writer = *attempt.process.stdin_writer;

    bool made_live = false;
    bool input_ended = false;
    for (;;) {
      if (!made_live && attempt.progress->load()) {
        shared.with_status([&](LiveStatus& s) {
          auto& d = s.destinations[i];
          d.state = DestinationState::Live;
          d.retries = 0;
          d.error.reset();
        });
        failures = 0;
        ever_live = true;
        made_live = true;
      }
      Chunk chunk;
      // Waits at most half a second, so progress and a dead FFmpeg are still noticed when no chunk
      // arrives.
      auto r = in.queue.recv_for(kReceiveWait, chunk);
      if (r == Recv::Item) {
        // The count drops when the chunk is taken, before the write, so fan_out_chunk's behind
        // check counts only what still waits in the channel.
        in.queued->fetch_sub(chunk->size());
        // A failed pipe write ends this attempt as a failure, and the chunk is lost.
        if (!stdin_writer.write_all(*chunk)) break;
        shared.sent(i).fetch_add(chunk->size());
        continue;
      }
      if (r == Recv::Timeout) {
        auto st = child.try_wait();
        // A successful check that finds no exit status means FFmpeg still runs, so keep waiting.
        if (st && !*st) continue;
        break;  // exited (even with code 0) or can't tell: a failed attempt
      }
      // Closed: every sender is gone and the queue is drained, so the input has ended.
      input_ended = true;
      break;
    }

    if (input_ended) {
      // Let FFmpeg finish writing to the server, within the end wait.
      stdin_writer.close();
      // Polls every 100 ms for up to 10 s and stops early once the child has exited or the check
      // fails. Whatever stops the loop, the child is then killed and reaped.
      auto deadline = std::chrono::steady_clock::now() + kEndWait;
      for (;;) {
        auto st = child.try_wait();
        if (!st || *st || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kEndPoll);
      }
      (void)child.kill();
      (void)child.wait();
      attempt.finish_reader();
      shared.with_status([&](LiveStatus& s) {
        auto& d = s.destinations[i];
        // A Failed state already set is kept; any other state becomes Ended.
        if (d.state != DestinationState::Failed) d.state = DestinationState::Ended;
      });
      return;
    }

    // A failed attempt.
    (void)child.kill();
    (void)child.wait();
    attempt.finish_reader();
    std::this_thread::sleep_for(kFailurePause);
    // The tail's joined log text becomes the error shown for both Retrying and Failed.
    std::optional<std::string> text = attempt.tail->join();

    // While the session is stopping, a failure ends the destination instead of counting toward
    // retries.
    if (shared.stop.load()) {
      end_destination(shared, i);
      return;
    }
    // p is the count of failures before this one and selects the wait: the first failure uses
    // retry_wait(0), which is 1 s.
    const std::uint32_t p = failures;
    failures = p + 1;
    if (!(failures < kAttemptsBeforeLive || ever_live)) {
      shared.with_status([&](LiveStatus& s) {
        auto& d = s.destinations[i];
        d.state = DestinationState::Failed;
        d.error = text;
        d.retries = failures;
      });
      return;
    }
    shared.with_status([&](LiveStatus& s) {
      auto& d = s.destinations[i];
      d.state = DestinationState::Retrying;
      d.error = text;
      d.retries = failures;
    });
    // Wait, throwing away what arrives: after the retry the stream goes on from now.
    auto deadline = std::chrono::steady_clock::now() + retry_wait(p);
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      Chunk chunk;
      // Chunks that arrive during the wait are discarded but still taken off the queued count. A
      // closed queue ends the destination, and a stop cuts the wait short.
      auto r = in.queue.recv_for(deadline - now, chunk);
      if (r == Recv::Timeout) break;
      if (r == Recv::Closed) {
        end_destination(shared, i);
        return;
      }
      in.queued->fetch_sub(chunk->size());
      if (shared.stop.load()) break;
    }
    // Cleared so the next attempt starts without the behind mark set by skipped chunks.
    shared.with_status([&](LiveStatus& s) { s.destinations[i].behind = false; });
  }
}

void destination_thread(const std::optional<std::filesystem::path>& pieces_folder, const PlanDestination& destination,
                        DestinationInput input, const ffmpeg::Spawner& spawner, const PieceEmitter& emit_piece,
                        const PiecesWorker& pieces_worker) {
  // A pieces folder marks a pieces destination. Without a worker in this build, it fails at once
  // with a fixed text.
  if (pieces_folder) {
    if (pieces_worker) pieces_worker(input, *pieces_folder, emit_piece);
    else fail_destination(*input.shared, input.index, "Stream pieces aren't available in this build.");
    return;
  }
  run_destination_sender(input, destination.args, spawner);
}

}  // namespace quorvel::live
