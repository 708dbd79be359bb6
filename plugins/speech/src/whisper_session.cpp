/*
 * Runs a live recognition session on two threads that share a CaptureBuffer and a stop flag.
 * start_whisper_session makes sure the model file is present, loads the engine and starts the
 * capture thread. It waits for that thread's first reply before starting the recognition loop, so
 * a microphone failure becomes the start's error. The loop drains the buffer once per pass into a
 * Segmenter together with the sink. stop sets the flag and joins capture first, then the loop.
 */
#include "speech/whisper_session.h"

#include <pthread.h>

#include <future>

#include "speech/segmenter.h"

namespace speech {
using Clock = std::chrono::steady_clock;

namespace {

void name_thread(std::thread& t, const char* name) { pthread_setname_np(t.native_handle(), name); }

void whisper_loop(std::unique_ptr<WhisperEngine> engine, CaptureBufferPtr buffer, std::shared_ptr<std::atomic<bool>> stop,
                  SinkPtr sink,
                  std::function<void(std::span<const float>, Clock::duration)> observe) {
  Segmenter segmenter;
  // Times each recognition and passes the samples and the duration to observe when one was given.
  RecognizeFn recognize = [&](std::span<const float> samples) {
    const auto t0 = Clock::now();
    auto text = engine->recognize(samples);
    if (observe) observe(samples, Clock::now() - t0);
    return text;
  };
  auto next = Clock::now();
  for (;;) {
    // On stop the loop drains what is left and flushes the pending utterance only when that last
    // block was processed without error. It then frees the engine on this thread before returning.
    if (stop->load()) {
      auto rest = buffer->take();
      if (segmenter.process_audio_block(rest, recognize, *sink)) (void)segmenter.flush_utterance(recognize, *sink);
      engine.reset();
      return;
    }
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    auto samples = buffer->take();
    if (auto st = segmenter.process_audio_block(samples, recognize, *sink); !st) sink->error(st.message());
    // The next pass is scheduled from this pass's start, so slow recognition spaces the passes
    // out.
    next = next_pass(start, Clock::now() - start);
  }
}

}  // namespace

// Waits 1.5 times the pass's own duration, never less than 150 ms: a 200 ms pass puts the next
// start at +300 ms, a 40 ms pass at +150 ms.
Clock::time_point next_pass(Clock::time_point start, Clock::duration elapsed) {
  const auto stretched = std::chrono::duration_cast<Clock::duration>(elapsed * 1.5);
  return start + std::max<Clock::duration>(stretched, std::chrono::milliseconds(150));
}

WhisperSession::~WhisperSession() {
  // A session is always ended through stop; this only guards against a leak of threads.
  if (capture_.joinable() || loop_.joinable()) stop();
}

void WhisperSession::stop() {
  stop_flag_->store(true);
  if (capture_.joinable()) capture_.join();
  if (loop_.joinable()) loop_.join();
}

Result<std::unique_ptr<WhisperSession>> start_whisper_session(WhisperStartArgs args) {
  const ModelFile& model = model_for_language(args.store, args.language);
  SinkPtr sink = args.sink;
  auto path = ensure_model(args.store, args.models_dir, model, args.token,
                           [sink](std::uint64_t done, std::uint64_t total) { sink->model_progress(done, total); });
  if (!path) return path.error();
  auto engine = WhisperEngine::load(*path, whisper_language_code(args.language), args.threads);
  if (!engine) return engine.error();

  auto buffer = std::make_shared<CaptureBuffer>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<std::optional<std::string>> reply;
  auto answer = reply.get_future();
  std::thread capture;
  try {
    capture = std::thread(capture_thread, std::move(reply), args.audio, args.device, buffer, sink, stop);
  } catch (const std::system_error& e) {
    return io_error(e.code());
  }
  name_thread(capture, "speech-capture");
  std::optional<std::string> failure;
  try {
    // A capture thread that ends without setting the promise leaves it broken, which get() raises
    // as future_error.
    failure = answer.get();
  } catch (const std::future_error&) {
    failure = "The microphone thread stopped unexpectedly.";
  }
  if (failure) {
    capture.join();  // it has already replied and is ending
    return speech_error(*failure);
  }
  std::thread loop;
  try {
    loop = std::thread(whisper_loop, std::move(*engine), buffer, stop, sink, std::move(args.observe));
  } catch (const std::system_error& e) {
    // The flag is set before joining, so the capture thread, which holds the same flag, sees that
    // the session is ending.
    stop->store(true);
    capture.join();
    return io_error(e.code());
  }
  name_thread(loop, "speech-whisper");
  return std::make_unique<WhisperSession>(std::move(capture), std::move(loop), stop);
}

}  // namespace speech
