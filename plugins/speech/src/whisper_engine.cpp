/*
 * Wraps a whisper.cpp context and one decoding state for short live recognitions on the CPU. load
 * silences the library logs once, builds the context without a state, then creates the state from
 * that context. recognize runs one full greedy pass over a sample buffer, with limits sized by
 * live_run_shape, and joins the segment texts. The state must be freed before the context it came
 * from, and the destructor keeps that order.
 */
#include "speech/whisper_engine.h"

#include <algorithm>
#include <mutex>

#include "ggml.h"
#include "speech/model_store.h"
#include "whisper.h"

namespace speech {

// Routes both the whisper and ggml log callbacks to a no-op; call_once keeps repeated loads from
// installing them again.
void silence_whisper_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto drop = [](ggml_log_level, const char*, void*) {};
    whisper_log_set(drop, nullptr);
    ggml_log_set(drop, nullptr);
  });
}

// Maps a whisper_full return code to a message; any code other than -1, 7 or 8 gets the generic
// text with the number appended.
std::string whisper_failure_text(int code) {
  switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

whisper_full_params quiet_greedy_params() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  return p;
}

// Sizes a run by the audio length in seconds at 16 kHz. 32000 samples give 2 s, so 20 tokens and
// an audio context of max(250, 256) = 256. 480000 samples give 30 s, so 160 tokens and 1650, which
// is clamped to 1500.
LiveRunShape live_run_shape(std::size_t samples) {
  const float s = static_cast<float>(samples) / 16000.0f;
  const int max_tokens = static_cast<int>(5.0f * s) + 10;
  const int audio_ctx = std::min(std::max(static_cast<int>(50.0f * s) + 150, 256), 1500);
  return {max_tokens, audio_ctx};
}

void ContextDeleter::operator()(whisper_context* c) const { whisper_free(c); }
void StateDeleter::operator()(whisper_state* s) const { whisper_free_state(s); }

Result<std::unique_ptr<WhisperEngine>> WhisperEngine::load(const std::filesystem::path& model, std::string language,
                                                            int threads) {
  silence_whisper_logs();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cp.dtw_n_top = -1;
  cp.dtw_aheads = {0, nullptr};
  cp.dtw_mem_size = 134217728;
  std::unique_ptr<WhisperEngine> engine(new WhisperEngine());
  engine->context_.reset(whisper_init_from_file_with_params_no_state(model.c_str(), cp));
  if (!engine->context_) return speech_error(std::string("Couldn't load the speech model: ") + kNoContext);
  engine->state_.reset(whisper_init_state(engine->context_.get()));
  if (!engine->state_) return speech_error(std::string("Couldn't initialize Whisper: ") + kNoContext);
  engine->language_ = std::move(language);
  // A count of zero or less falls back to whisper_thread_count().
  engine->threads_ = threads > 0 ? threads : whisper_thread_count();
  return engine;
}

WhisperEngine::~WhisperEngine() {
  state_.reset();
  context_.reset();
}

whisper_full_params WhisperEngine::live_params(std::size_t samples) const {
  whisper_full_params p = quiet_greedy_params();
  const auto shape = live_run_shape(samples);
  p.greedy.best_of = 1;
  p.n_threads = threads_;
  p.no_context = true;
  p.no_timestamps = true;
  p.single_segment = true;
  p.max_tokens = shape.max_tokens;
  p.audio_ctx = shape.audio_ctx;
  // The returned params point into language_ and prompt_, so they hold only while this engine
  // lives and those strings stay unchanged.
  p.language = language_.c_str();
  p.suppress_blank = true;
  p.temperature_inc = 0.0f;
  if (!prompt_.empty()) p.initial_prompt = prompt_.c_str();
  return p;
}

Result<std::string> WhisperEngine::recognize(std::span<const float> samples) {
  if (samples.empty()) return speech_error("Whisper failed: Input sample buffer was empty.");
  const whisper_full_params p = live_params(samples.size());
  const int rc = whisper_full_with_state(context_.get(), state_.get(), p, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) return speech_error("Whisper failed: " + whisper_failure_text(rc));
  std::string raw;
  const int n = whisper_full_n_segments_from_state(state_.get());
  for (int i = 0; i < n; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state_.get(), i);
    // Segments with a null text are skipped; the rest are concatenated before clean_text runs once
    // on the whole.
    if (text) raw += utf8_lossy(text);
  }
  return clean_text(raw);
}

}  // namespace speech
