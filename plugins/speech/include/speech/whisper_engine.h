// One loaded whisper model with its decoding state, the live run parameters, the clean-up
// of recognised text, and the texts of whisper's failures.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "speech/events.h"

struct whisper_context;
struct whisper_state;
struct whisper_full_params;

namespace speech {

// whisper.cpp's and ggml's log lines go nowhere; installed once per process.
void silence_whisper_logs();

inline constexpr const char* kNoContext = "Failed to create a new whisper context.";
std::string whisper_failure_text(int code);  // the text for a non-zero result of a full run

// whisper's greedy defaults with its own printing off.
whisper_full_params quiet_greedy_params();

struct LiveRunShape {
  int max_tokens;
  int audio_ctx;
};
LiveRunShape live_run_shape(std::size_t samples);

// Brackets, white space and repetitions, in that order.
std::string strip_bracketed(const std::string& text);
std::string collapse_whitespace(const std::string& text);
std::vector<std::string> split_whitespace(const std::string& text);
std::size_t cut_repetition(const std::vector<std::string>& words);
std::string clean_text(const std::string& raw);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

struct ContextDeleter {
  void operator()(whisper_context* c) const;
};
struct StateDeleter {
  void operator()(whisper_state* s) const;
};
using ContextPtr = std::unique_ptr<whisper_context, ContextDeleter>;
using StatePtr = std::unique_ptr<whisper_state, StateDeleter>;

class WhisperEngine {
 public:
  // Loads the model for live use (no DTW).
  // `threads` 0: `whisper_thread_count`.
  static Result<std::unique_ptr<WhisperEngine>> load(const std::filesystem::path& model, std::string language,
                                                     int threads = 0);
  ~WhisperEngine();

  // One live recognition: cleaned text, possibly empty.
  Result<std::string> recognize(std::span<const float> samples);
  whisper_full_params live_params(std::size_t samples) const;
  whisper_context* context() const { return context_.get(); }
  whisper_state* state() const { return state_.get(); }

 private:
  WhisperEngine() = default;
  std::string language_;
  std::string prompt_;
  // The state is freed before the context (members go in reverse order).
  ContextPtr context_;
  StatePtr state_;
  int threads_ = 4;
};

}  // namespace speech
