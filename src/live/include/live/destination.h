// Fan-out of the encoder's output to one queue per destination, and the destination
// threads: an FFmpeg sender with retries, or a pieces worker plugged in from outside.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ffmpeg_process/process.h"
#include "ffmpeg_process/progress.h"
#include "live/channel.h"
#include "live/plan.h"
#include "live/shared.h"

namespace quorvel::live {

// Queued bytes above which an FFmpeg destination's new chunks are skipped.
inline constexpr std::uint64_t kBehindLimit = 20 * 1024 * 1024;

struct DestinationQueue {
  Sender<Chunk> sender;
  std::shared_ptr<std::atomic<std::uint64_t>> queued;
  bool is_ffmpeg = true;
};

// Copies the bytes once and queues that chunk for every destination (skipping an FFmpeg
// destination that is too far behind). An empty chunk is not passed on.
void fan_out_chunk(std::vector<DestinationQueue>& queues, LiveShared& shared, std::span<const std::uint8_t> bytes);

// What a destination's thread is handed.
struct DestinationInput {
  std::shared_ptr<LiveShared> shared;
  std::size_t index = 0;
  std::uint32_t session = 0;
  std::string id;
  Receiver<Chunk> queue;
  std::shared_ptr<std::atomic<std::uint64_t>> queued;
};

using PieceEmitter = std::function<void(const LivePieceEvent&)>;
// Stores a pieces destination's stream in `folder` until its queue ends.
using PiecesWorker = std::function<void(DestinationInput& input, const std::filesystem::path& folder,
                                        const PieceEmitter& emit)>;

// A destination thread's body: the pieces worker when there is a folder, else the sender.
void destination_thread(const std::optional<std::filesystem::path>& pieces_folder, const PlanDestination& destination,
                        DestinationInput input, const ffmpeg::Spawner& spawner, const PieceEmitter& emit_piece,
                        const PiecesWorker& pieces_worker);

// Pushes the queue's chunks into an FFmpeg of its own, with retries, until the input ends,
// the destination gives up, or (on a failure) the session stops.
void run_destination_sender(DestinationInput& input, const std::vector<std::string>& args,
                            const ffmpeg::Spawner& spawner);

// Reads a destination FFmpeg's standard error: "total_size" above 0 sets `progress`;
// log lines go to the tail with stream keys hidden.
void read_destination_progress(ffmpeg::PipeReader& reader, std::atomic<bool>& progress, ffmpeg::LogTail& tail,
                               const ffmpeg::StreamKeyMask& mask);

// The wait before retry number `failures_before + 1`: 1, 2, 4, 8, then 15 seconds.
std::chrono::seconds retry_wait(std::uint32_t failures_before);

}  // namespace quorvel::live
