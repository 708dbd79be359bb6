// Live sessions: the registry (`LiveState`), the three commands that drive it, and the
// threads of one session (stdin writer, stream reader, encoder progress, destinations,
// monitor, stop watchdog).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ffmpeg_process/process.h"
#include "ffmpeg_process/progress.h"
#include "live/channel.h"
#include "live/destination.h"
#include "live/plan.h"
#include "live/shared.h"

namespace quorvel::live {

// A stage that the session runs on its reader thread over the main encoder's output
// (caption injection). `process` gets every read in order and appends what is ready to go
// on; `finish` runs once at the end of the output.
class StreamStage {
 public:
  virtual ~StreamStage() = default;
  virtual void process(std::span<const std::uint8_t> read, std::vector<std::uint8_t>& out) = 0;
  virtual void finish(std::vector<std::uint8_t>& out) = 0;
};

// Builds the caption stage for a plan's captions (called only when they hold a cue).
using CaptionStageFactory = std::function<std::unique_ptr<StreamStage>(const LiveCaptions&)>;
using PiecesFolderLookup = std::function<webhost::Result<std::filesystem::path>(const std::string& broadcast)>;
// Sends one event to every window; failures are the sink's to ignore.
using EventSink = std::function<void(const std::string& event, const OrderedJson& payload)>;

// What a session needs from the application: how to start FFmpeg, where events go, and
// the pieces and caption stages.
struct LiveEnvironment {
  ffmpeg::Spawner spawn;
  EventSink events;
  PiecesFolderLookup pieces_folder;
  PiecesWorker pieces_worker;
  CaptionStageFactory caption_stage;
};

// Counts the session threads still running, so a shutdown (or a test) can wait for them.
class ThreadTracker {
 public:
  void begin();
  void end();
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

// Runs `body` on a new detached thread counted by `tracker`.
template <class F>
void spawn_tracked(const std::shared_ptr<ThreadTracker>& tracker, F&& body) {
  tracker->begin();
  std::thread([tracker, body = std::forward<F>(body)]() mutable {
    body();
    tracker->end();
  }).detach();
}

using StdinChunk = std::vector<std::uint8_t>;

struct LiveSession {
  std::optional<Sender<StdinChunk>> stdin_sender;
  std::optional<Sender<StdinChunk>> screen_sender;  // never set on this platform
  std::shared_ptr<ffmpeg::ChildProcess> child;      // locks itself
  std::shared_ptr<LiveShared> shared;
};

class LiveState : public std::enable_shared_from_this<LiveState> {
 public:
  LiveState();
  ~LiveState();
  LiveState(const LiveState&) = delete;
  LiveState& operator=(const LiveState&) = delete;

  bool has_session(std::uint32_t number) const;
  std::size_t session_count() const;
  // Stops every session and waits for their threads (application exit).
  bool shutdown(std::chrono::milliseconds timeout);
  // Waits until no session thread runs.
  bool wait_idle(std::chrono::milliseconds timeout) { return threads_->wait_idle(timeout); }

 private:
  friend webhost::Result<std::uint32_t> live_start(const std::shared_ptr<LiveState>&, LivePlan, LiveEnvironment);
  friend webhost::Status live_write_chunk(LiveState&, std::uint32_t, StdinChunk);
  friend void live_stop(LiveState&, std::uint32_t);
  friend void remove_live_session(LiveState&, std::uint32_t);

  mutable std::mutex mutex_;
  std::unordered_map<std::uint32_t, LiveSession> sessions_;
  std::atomic<std::uint32_t> next_id_{0};
  // Sessions whose monitor finished before their start had stored them.
  std::vector<std::uint32_t> ended_early_;
  std::shared_ptr<ThreadTracker> threads_;
};

// Texts of the commands.
inline constexpr const char* kScreenRefused = "Going live with the screen's own recording isn't on this system yet.";
inline constexpr const char* kNoDestinations = "Choose where to stream first.";
inline constexpr const char* kWhichBroadcast = "Which broadcast is this for?";
inline constexpr const char* kBroadcastEnded = "That broadcast has ended.";

// Starts a session from a plan and returns its number (the number is used up even when
// the start fails). Events of the session may arrive before this returns.
webhost::Result<std::uint32_t> live_start(const std::shared_ptr<LiveState>& state, LivePlan plan, LiveEnvironment env);

// A raw chunk: the session number from the "x-live-session" header.
webhost::Status live_write_raw(LiveState& state, const std::optional<std::string>& session_header,
                               std::span<const std::uint8_t> body);
// A JSON chunk (`Base64Chunk`, object or array form).
webhost::Status live_write_json(LiveState& state, const JsonNode& body);
// Queues the bytes for the session's encoder; never waits for the encoder.
webhost::Status live_write_chunk(LiveState& state, std::uint32_t session, StdinChunk chunk);

// Asks a session to stop: its input is closed (or, without one, the encoder killed) and a
// watchdog kills the encoder if it still runs 10 seconds later. Unknown numbers are no error.
void live_stop(LiveState& state, std::uint32_t session);

void remove_live_session(LiveState& state, std::uint32_t session);

// Session threads, exposed for tests.
struct SessionServices {
  ffmpeg::Spawner spawn;
  std::function<void(const LiveStatus&)> emit_status;
  PieceEmitter emit_piece;
  PiecesFolderLookup pieces_folder_for;
  std::function<void()> remove_session;
  PiecesWorker pieces_worker;
  CaptionStageFactory caption_stage;
};

webhost::Result<LiveSession> start_live_session(std::uint32_t number, LivePlan plan,
                                                const std::optional<std::string>& screen_source,
                                                SessionServices services,
                                                const std::shared_ptr<ThreadTracker>& threads);

void stdin_writer_thread(Receiver<StdinChunk> queue, ffmpeg::PipeWriter writer);

void run_ts_reader(ffmpeg::PipeReader& output, StreamStage* stage, std::vector<DestinationQueue> queues,
                   LiveShared& shared);

void read_encoder_progress(ffmpeg::PipeReader& reader, ffmpeg::LogTail& tail, LiveShared& shared,
                           const ffmpeg::StreamKeyMask& mask);

struct DestinationThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

// Reports about once a second until the encoder has exited and every destination thread
// has finished, then sends the final report and returns.
void run_live_monitor(const std::function<void(const LiveStatus&)>& emit_status, LiveShared& shared,
                      ffmpeg::ChildProcess& child, const ffmpeg::LogTail& tail,
                      std::vector<DestinationThread>& destinations);

// kbps over an interval: 0 … 4,294,967,295, whole.
std::uint32_t rate_kbps(std::uint64_t bytes, double seconds);

void live_stop_watchdog_thread(std::shared_ptr<ffmpeg::ChildProcess> child);

inline constexpr auto kStopWatchdogDelay = std::chrono::seconds(10);

}  // namespace quorvel::live
