// The on-device engine's live session: model, microphone, and the recognition loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "speech/capture.h"
#include "speech/model_store.h"
#include "speech/session.h"
#include "speech/whisper_engine.h"

namespace speech {

struct WhisperStartArgs {
  ModelStoreConfig store;
  std::filesystem::path models_dir;
  std::string language;
  std::optional<std::string> device;
  StartToken token;
  SinkPtr sink;
  AudioLayerPtr audio;
  // Sees every recognition the loop makes (audio, time taken); for measurements.
  std::function<void(std::span<const float>, std::chrono::steady_clock::duration)> observe;
  int threads = 0;  // 0: `whisper_thread_count`; tests on busy machines use one
};

class WhisperSession : public SpeechSession {
 public:
  WhisperSession(std::thread capture, std::thread loop, std::shared_ptr<std::atomic<bool>> stop_flag)
      : capture_(std::move(capture)), loop_(std::move(loop)), stop_flag_(std::move(stop_flag)) {}
  ~WhisperSession() override;
  void stop() override;

 private:
  std::thread capture_;
  std::thread loop_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
};

// Blocks for the whole start, a model download included.
Result<std::unique_ptr<WhisperSession>> start_whisper_session(WhisperStartArgs args);

// When the next pass starts after one that began at `start` and took `elapsed`.
std::chrono::steady_clock::time_point next_pass(std::chrono::steady_clock::time_point start,
                                                std::chrono::steady_clock::duration elapsed);

}  // namespace speech
