/*
 * Runs live broadcast sessions. Each one is an encoder process plus tracked threads, and LiveState
 * maps session numbers to sessions under one mutex. start_live_session checks every destination's
 * pieces folder and spawns the encoder. It then starts a stdin writer when the encoder takes
 * input, a thread per destination, a reader that fans encoder output out to destination queues, a
 * stderr progress reader, and a monitor. The monitor reports status about once a second and
 * removes the session at the end. live_stop sets the shared stop flag and ends the encoder's input
 * or kills it. ThreadTracker counts threads so shutdown and the destructor can wait.
 */
#include "live/session.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel::live {

using namespace std::chrono_literals;
using webhost::fail;
using webhost::Result;
using webhost::Status;

// start_live_session calls this before creating a destination thread, so wait_idle can't see zero
// while that thread is about to run.
void ThreadTracker::begin() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void ThreadTracker::end() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

// True once the count reaches zero within the timeout, false if it doesn't.
bool ThreadTracker::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

std::size_t ThreadTracker::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

LiveState::LiveState() : threads_(std::make_shared<ThreadTracker>()) {}

// The ids are copied and the lock released before live_stop, which locks mutex_ itself. Sessions
// are cleared even if the 30 s wait runs out.
LiveState::~LiveState() {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, s] : sessions_) ids.push_back(id);
  }
  for (auto id : ids) live_stop(*this, id);
  // The monitors can't reach this state any more; wait for them, then drop the sessions.
  threads_->wait_idle(30s);
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

bool LiveState::has_session(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  return sessions_.count(number) != 0;
}

std::size_t LiveState::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// Returns whether every tracked thread ended in time; sessions stay in the map until their
// monitors remove them.
bool LiveState::shutdown(std::chrono::milliseconds timeout) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, s] : sessions_) ids.push_back(id);
  }
  for (auto id : ids) live_stop(*this, id);
  return threads_->wait_idle(timeout);
}

// ---------------------------------------------------------------------------------------
// Threads of a session

void stdin_writer_thread(Receiver<StdinChunk> queue, ffmpeg::PipeWriter writer) {
  // Ends when the sender is dropped and the queue drained, or on the first failed write.
  while (auto chunk = queue.recv()) {
    if (!writer.write_all(*chunk)) break;
  }
  queue.reset();   // later writes fail
  writer.close();  // the encoder sees the end of its input
}

// Reads 64 KiB at a time until end of file or a read error. Without a stage the raw bytes go out.
// With one, its output goes out, and finish flushes whatever the stage still holds at the end.
void run_ts_reader(ffmpeg::PipeReader& output, StreamStage* stage, std::vector<DestinationQueue> queues,
                   LiveShared& shared) {
  constexpr std::size_t kReadSize = 64 * 1024;
  std::vector<std::uint8_t> buffer(kReadSize);
  std::vector<std::uint8_t> out;
  for (;;) {
    auto n = output.read(buffer);
    if (!n || *n == 0) break;
    std::span<const std::uint8_t> read(buffer.data(), *n);
    if (!stage) {
      fan_out_chunk(queues, shared, read);
      continue;
    }
    out.clear();
    stage->process(read, out);
    fan_out_chunk(queues, shared, out);
  }
  if (stage) {
    out.clear();
    stage->finish(out);
    fan_out_chunk(queues, shared, out);
  }
  output.close();
  // `queues` goes here: every destination's input ends.
}

// Log lines go into the tail with stream keys masked. out_time_us is in microseconds, so 2500000
// becomes 2.5 seconds.
void read_encoder_progress(ffmpeg::PipeReader& reader, ffmpeg::LogTail& tail, LiveShared& shared,
                           const ffmpeg::StreamKeyMask& mask) {
  ffmpeg::read_stderr_lines(reader, [&](const ffmpeg::StderrLine& line) {
    if (line.kind == ffmpeg::StderrLine::Kind::Log) {
      tail.push(mask.apply(line.text));
    } else if (line.key == "speed") {
      auto speed = ffmpeg::parse_speed(line.value);
      shared.with_status([&](LiveStatus& s) { s.speed = speed; });
    } else if (line.key == "out_time_us") {
      if (auto us = ffmpeg::parse_f64(line.value))
        shared.with_status([&](LiveStatus& s) { s.seconds = *us / 1'000'000.0; });
    }
  });
}

// 250000 bytes over 2 s gives 250000 × 8 / 1000 / 2 = 1000 kbps. Time is floored at 1 ms, NaN or
// non-positive rates give 0, and large rates clamp to the u32 maximum.
std::uint32_t rate_kbps(std::uint64_t bytes, double seconds) {
  double kbps = static_cast<double>(bytes) * 8.0 / 1000.0 / std::max(seconds, 0.001);
  if (!(kbps > 0)) return 0;
  if (kbps >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(kbps);
}

// Polls every 250 ms. The session is at its end only once the encoder has exited and every
// destination thread has set its finished flag.
void run_live_monitor(const std::function<void(const LiveStatus&)>& emit_status, LiveShared& shared,
                      ffmpeg::ChildProcess& child, const ffmpeg::LogTail& tail,
                      std::vector<DestinationThread>& destinations) {
  constexpr auto kTick = 250ms;
  std::vector<std::uint64_t> previous(shared.destination_count(), 0);
  auto last_report = std::chrono::steady_clock::now();
  std::optional<ffmpeg::ExitStatus> exit;

  for (;;) {
    std::this_thread::sleep_for(kTick);
    if (!exit) {
      auto r = child.try_wait();
      // An error from try_wait counts as still running, so polling goes on.
      if (r && *r) exit = **r;  // an error counts as still running
    }
    bool all_finished = std::all_of(destinations.begin(), destinations.end(),
                                    [](const DestinationThread& d) { return d.finished->load(); });
    bool at_end = exit && all_finished;
    auto now = std::chrono::steady_clock::now();
    if (now - last_report < 1s && !at_end) continue;
    double dt = std::max(std::chrono::duration<double>(now - last_report).count(), 0.001);
    last_report = now;

    bool encoder_failed = false;
    std::optional<std::string> encoder_error;
    if (at_end) {
      // An unsuccessful exit counts as a failure only when no stop was requested; the message is
      // the joined log tail or a fixed fallback.
      encoder_failed = !shared.stop.load() && !exit->success();
      if (encoder_failed) encoder_error = tail.join().value_or("ffmpeg stopped unexpectedly.");
    }

    // kbps comes from the change in each sent counter since the last report. previous starts at
    // zero, so the first report covers all bytes sent so far.
    LiveStatus copy = shared.with_status([&](LiveStatus& s) {
      bool any_live = false;
      for (std::size_t i = 0; i < s.destinations.size(); ++i) {
        std::uint64_t sent = shared.sent(i).load();
        s.destinations[i].kbps = rate_kbps(sent - previous[i], dt);
        previous[i] = sent;
        any_live = any_live || s.destinations[i].state == DestinationState::Live;
      }
      if (s.state == LiveSessionState::Starting && any_live) s.state = LiveSessionState::Live;
      // The final state is Failed when the encoder failed or every destination failed, and Ended
      // otherwise.
      if (at_end) {
        bool all_failed = std::all_of(s.destinations.begin(), s.destinations.end(),
                                      [](const DestinationStatus& d) { return d.state == DestinationState::Failed; });
        if (!all_failed) {
          s.state = encoder_failed ? LiveSessionState::Failed : LiveSessionState::Ended;
          if (encoder_failed) s.error = encoder_error;
        } else {
          s.state = LiveSessionState::Failed;
          if (encoder_failed) s.error = encoder_error;
        }
      }
      return s;
    });
    emit_status(copy);

    // The destination threads have already finished; joining them reclaims them before the monitor
    // returns and the session is removed.
    if (at_end) {
      for (auto& d : destinations)
        if (d.thread.joinable()) d.thread.join();
      return;
    }
    // After a stop request the monitor only waits for the end.
    if (shared.stop.load()) continue;
    // When every destination has failed the encoder is killed; an empty list never counts.
    bool all_failed = !copy.destinations.empty() &&
                      std::all_of(copy.destinations.begin(), copy.destinations.end(),
                                  [](const DestinationStatus& d) { return d.state == DestinationState::Failed; });
    if (all_failed) {
      shared.stop.store(true);
      (void)child.kill();
    }
  }
}

// Kills only when try_wait reports the encoder still running; an error from try_wait leaves it
// alone.
void live_stop_watchdog_thread(std::shared_ptr<ffmpeg::ChildProcess> child) {
  // Returns early once the encoder has exited; otherwise kills it after the delay.
  if (child->wait_for(kStopWatchdogDelay)) return;
  auto r = child->try_wait();
  if (r && !*r) (void)child->kill();
}

// ---------------------------------------------------------------------------------------
// Session start

Result<LiveSession> start_live_session(std::uint32_t number, LivePlan plan,
                                       const std::optional<std::string>& screen_source, SessionServices services,
                                       const std::shared_ptr<ThreadTracker>& threads) {
  // An argument exactly "{screen}" with source "s" becomes "unix:s".
  if (plan.destinations.empty()) return fail(kNoDestinations);
  if (screen_source)
    for (auto& a : plan.encoder_args)
      if (a == "{screen}") a = "unix:" + *screen_source;

  // Every check comes before anything starts.
  std::vector<std::optional<std::filesystem::path>> folders;
  // folders lines up with destinations by index, and a failed lookup returns before the encoder is
  // spawned.
  for (const auto& d : plan.destinations) {
    if (!d.pieces) {
      folders.emplace_back();
      continue;
    }
    if (!services.pieces_folder_for) return fail("Stream pieces aren't available in this build.");
    auto folder = services.pieces_folder_for(*d.pieces);
    if (!folder) return folder.error();
    folders.emplace_back(std::move(*folder));
  }

  auto spawned = services.spawn(plan.encoder_args, plan.from_stdin, true);
  if (!spawned) return spawned.error();
  ffmpeg::FfmpegProcess& encoder = *spawned;
  if (!encoder.stdout_reader) return fail("The encoder's output isn't readable.");

  std::vector<std::string> ids;
  for (const auto& d : plan.destinations) ids.push_back(d.id);
  auto shared = std::make_shared<LiveShared>(number, ids);

  LiveSession session;
  session.child = encoder.child;
  session.shared = shared;

  if (encoder.stdin_writer) {
    auto [tx, rx] = make_channel<StdinChunk>();
    session.stdin_sender = std::move(tx);
    spawn_tracked(threads, [rx = std::move(rx), w = std::move(*encoder.stdin_writer)]() mutable {
      stdin_writer_thread(std::move(rx), std::move(w));
    });
  }

  std::vector<DestinationQueue> queues;
  std::vector<DestinationThread> destination_threads;
  for (std::size_t i = 0; i < plan.destinations.size(); ++i) {
    auto [tx, rx] = make_channel<Chunk>();
    auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The counter is shared with the destination's input, so the output fan-out and the worker
    // both update the queued byte count.
    queues.push_back(DestinationQueue{std::move(tx), queued, !folders[i].has_value()});
    DestinationInput input{shared, i, number, plan.destinations[i].id, std::move(rx), queued};
    auto finished = std::make_shared<std::atomic<bool>>(false);
    threads->begin();
    std::thread t([folder = folders[i], destination = plan.destinations[i], input = std::move(input),
                   spawn = services.spawn, emit_piece = services.emit_piece, worker = services.pieces_worker,
                   finished, threads]() mutable {
      destination_thread(folder, destination, std::move(input), spawn, emit_piece, worker);
      // finished is set before end(), so the monitor can see it before wait_idle sees zero.
      finished->store(true);
      threads->end();
    });
    destination_threads.push_back(DestinationThread{std::move(t), finished});
  }

  std::unique_ptr<StreamStage> stage;
  // A caption stage is used only when captions have cues and a factory is given; otherwise output
  // passes through raw.
  if (plan.captions && !plan.captions->cues.empty() && services.caption_stage)
    stage = services.caption_stage(*plan.captions);
  // The reader owns the queues, so every destination's input closes when it returns.
  spawn_tracked(threads, [out = std::move(*encoder.stdout_reader), stage = std::move(stage),
                          queues = std::move(queues), shared]() mutable {
    run_ts_reader(out, stage.get(), std::move(queues), *shared);
  });

  auto tail = std::make_shared<ffmpeg::LogTail>();
  spawn_tracked(threads, [err = std::move(encoder.stderr_reader), tail, shared,
                          mask = ffmpeg::StreamKeyMask(plan.encoder_args)]() mutable {
    read_encoder_progress(err, *tail, *shared, mask);
  });

  // The monitor owns the destination threads, joins them, and calls remove_session only after its
  // final report.
  spawn_tracked(threads, [emit = std::move(services.emit_status), remove = std::move(services.remove_session), shared,
                          child = encoder.child, tail, destinations = std::move(destination_threads)]() mutable {
    run_live_monitor(emit, *shared, *child, *tail, destinations);
    if (remove) remove();
  });

  return session;
}

// ---------------------------------------------------------------------------------------
// Commands

Result<std::uint32_t> live_start(const std::shared_ptr<LiveState>& state, LivePlan plan, LiveEnvironment env) {
  // fetch_add returns the old value, so each call gets that value plus one.
  const std::uint32_t number = state->next_id_.fetch_add(1) + 1;  // wraps at 2^32

  SessionServices services;
  services.spawn = env.spawn;
  auto events = env.events;
  services.emit_status = [events](const LiveStatus& s) {
    if (events) events(kLiveStatusEvent, serialize_live_status(s));
  };
  services.emit_piece = [events](const LivePieceEvent& e) {
    if (events) events(kLivePieceEvent, serialize_live_piece_event(e));
  };
  services.pieces_folder_for = env.pieces_folder;
  services.pieces_worker = env.pieces_worker;
  services.caption_stage = env.caption_stage;
  std::weak_ptr<LiveState> weak = state;
  // A weak pointer keeps the monitor from holding LiveState alive; once the state is gone nothing
  // is removed.
  services.remove_session = [weak, number] {
    if (auto s = weak.lock()) remove_live_session(*s, number);
  };

  // A screen plan is refused before anything starts, though its number has already been used up.
  if (plan.screen) return fail(kScreenRefused);

  auto session = start_live_session(number, std::move(plan), std::nullopt, std::move(services), state->threads_);
  if (!session) return session.error();

  // If the monitor called remove_live_session before this insert, the number is in ended_early_
  // and the dead session is dropped instead of stored.
  std::lock_guard lock(state->mutex_);
  auto early = std::find(state->ended_early_.begin(), state->ended_early_.end(), number);
  if (early != state->ended_early_.end()) {
    // Over before it could be stored: its final report has gone already.
    state->ended_early_.erase(early);
  } else {
    state->sessions_.insert_or_assign(number, std::move(*session));
  }
  return number;
}

// Lookup and send happen under the lock; an unknown session or one without a stdin sender gives
// kBroadcastEnded.
Status live_write_chunk(LiveState& state, std::uint32_t number, StdinChunk chunk) {
  std::lock_guard lock(state.mutex_);
  auto it = state.sessions_.find(number);
  if (it == state.sessions_.end() || !it->second.stdin_sender) return fail(kBroadcastEnded);
  if (!it->second.stdin_sender->send(std::move(chunk))) return fail(kBroadcastEnded);
  return {};
}

// An unusable header gives kWhichBroadcast; the body is copied into a new chunk.
Status live_write_raw(LiveState& state, const std::optional<std::string>& header, std::span<const std::uint8_t> body) {
  auto number = parse_session_header(header);
  if (!number) return fail(kWhichBroadcast);
  return live_write_chunk(state, *number, StdinChunk(body.begin(), body.end()));
}

Status live_write_json(LiveState& state, const JsonNode& body) {
  auto chunk = read_base64_chunk(body);
  if (!chunk) return chunk.error();
  return live_write_chunk(state, chunk->session, std::move(chunk->bytes));
}

// Unknown numbers are ignored, and only Starting or Live become Stopping. The stop flag also keeps
// the monitor from reporting the encoder's exit as a failure. A watchdog starts in each of the
// three branches.
void live_stop(LiveState& state, std::uint32_t number) {
  std::lock_guard lock(state.mutex_);
  auto it = state.sessions_.find(number);
  if (it == state.sessions_.end()) return;
  LiveSession& s = it->second;
  s.shared->stop.store(true);
  s.shared->with_status([](LiveStatus& st) {
    if (st.state == LiveSessionState::Starting || st.state == LiveSessionState::Live)
      st.state = LiveSessionState::Stopping;
  });
  if (s.stdin_sender) {
    // The writer drains what is queued, then closes the encoder's input.
    s.stdin_sender.reset();
  } else if (s.screen_sender) {
    s.screen_sender.reset();
  } else {
    (void)s.child->kill();
  }
  spawn_tracked(state.threads_, [child = s.child] { live_stop_watchdog_thread(child); });
}

// A number not found is recorded so that live_start, still running, drops the session instead of
// storing it.
void remove_live_session(LiveState& state, std::uint32_t number) {
  std::lock_guard lock(state.mutex_);
  if (state.sessions_.erase(number) == 0) state.ended_early_.push_back(number);
}

}  // namespace quorvel::live
