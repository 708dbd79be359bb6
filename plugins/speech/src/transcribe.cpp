/*
 * Transcribes one whole audio file with whisper.cpp. The file must hold raw little-endian floats
 * and sit directly in the cache's scratch folder; it is read and then deleted. The model is loaded
 * on the CPU with DTW token timestamps. When fillers are kept and no language is given, the
 * language is detected first. A greedy decode with progress and abort callbacks follows. Each
 * segment's tokens become words, and non-speech words are dropped. When every anchor is present,
 * word times are refitted to detected speech regions. Transcript::to_json writes non-finite
 * numbers as null.
 */
#include "speech/transcribe.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "speech/whisper_engine.h"
#include "whisper.h"

namespace speech {
namespace fs = std::filesystem;

namespace {

// A 32-bit value written in its own shortest decimal form.
Json float_json(float v) {
  // NaN and infinities have no JSON number form, so they become null.
  if (!std::isfinite(v)) return nullptr;
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars gives the shortest text that round-trips the float, and reading it back as a double
  // keeps that text. For example, 0.1f is written as 0.1 rather than 0.10000000149011612.
  return std::strtod(std::string(buf, res.ptr).c_str(), nullptr);
}

Json double_json(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace

Json Transcript::to_json() const {
  Json segs = Json::array();
  for (const auto& s : segments) {
    Json words_json = Json::array();
    for (const auto& w : s.words)
      words_json.push_back(Json{{"start", double_json(w.start)}, {"end", double_json(w.end)}, {"text", w.text},
                                {"probability", float_json(w.probability)}});
    segs.push_back(Json{{"start", double_json(s.start)}, {"end", double_json(s.end)}, {"text", s.text}, {"words", words_json}});
  }
  Json j{{"language", language}, {"duration", double_json(duration)}, {"segments", segs}};
  // The timing label is written only after a successful refit.
  if (timing) j["timing"] = *timing;
  return j;
}

Result<fs::path> make_scratch_path(const fs::path& cache_dir) {
  // The counter is shared by all calls, so two paths made in the same millisecond still differ.
  static std::atomic<std::uint64_t> counter{0};
  const fs::path folder = cache_dir / kScratchFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error(ec);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch is clamped to 0.
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  const std::uint64_t n = counter.fetch_add(1);
  return folder / ("audio-" + std::to_string(ms) + "-" + std::to_string(n) + ".f32");
}

std::vector<float> decode_scratch(std::span<const std::uint8_t> bytes) {
  // Any trailing bytes beyond a multiple of 4 are ignored.
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Bytes are assembled little-endian whatever the host order; 00 00 80 3F gives 0x3F800000,
    // which is 1.0f.
    std::uint32_t u = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) | (std::uint32_t(bytes[4 * i + 3]) << 24);
    std::memcpy(&out[i], &u, 4);
  }
  return out;
}

// This is used as the initial prompt only when fillers are kept. The code is the whisper language
// code; any other or unknown code gets the English prompt.
std::string filler_prompt(const std::string& code) {
  if (code == "de") return "Ähm, also, ich weiß nicht, äh... Hmm, okay, ähm, ich denke, äh, ja.";
  if (code == "es") return "Eh, bueno, em... no sé, eh. Mmm, vale, ehm, creo que, eh, sí.";
  if (code == "fr") return "Euh, alors, je sais pas, euh... Hum, bon, euh, je pense que, euh, oui.";
  if (code == "it") return "Ehm, allora, eh... non so, ehm. Mmm, va bene, eh, penso che, ehm, sì.";
  if (code == "nl") return "Eh, nou, ik weet het niet, uhm... Hmm, oké, eh, ik denk, uh, ja.";
  if (code == "pt") return "Ahn, então, eh... não sei, hum. Ahn, tá bom, eh, eu acho que, hum, sim.";
  return "Umm, let me think like, hmm... Okay, here's what I'm, like, thinking. Uh, so, um, yeah.";
}

namespace {

bool is_cancelled(void* user) {
  auto* flag = static_cast<std::atomic<bool>*>(user);
  // A null user pointer (no cancel flag) never aborts.
  return flag && flag->load();
}

Result<std::vector<float>> take_scratch_file(const fs::path& cache_dir, const std::string& given) {
  std::error_code ec;
  // canonical() resolves links and "..", and fails if the path does not exist.
  const fs::path folder = fs::canonical(cache_dir / kScratchFolder, ec);
  if (ec) return io_error(ec);
  const fs::path path = fs::canonical(fs::path(given), ec);
  if (ec) return io_error(ec);
  // Only a file directly inside the scratch folder is accepted, so no other path can be read or
  // deleted.
  if (!path.has_parent_path() || path.parent_path() != folder || path.filename().empty()) return speech_error(kNotScratch);
  std::vector<std::uint8_t> bytes;
  std::error_code read_error;
  {
    std::ifstream in(path, std::ios::binary);
    // If errno is 0, the open failure is reported as EIO.
    if (!in) read_error = std::error_code(errno ? errno : EIO, std::generic_category());
    else bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) read_error = std::error_code(EIO, std::generic_category());
  }
  // The file is removed even if reading failed; an error from the removal is ignored.
  fs::remove(path, ec);
  if (read_error) return io_error(read_error);
  return decode_scratch(bytes);
}

}  // namespace

Result<Transcript> transcribe_scratch_file(const TranscribeArgs& args) {
  auto samples_result = take_scratch_file(args.cache_dir, args.path);
  if (!samples_result) return samples_result.error();
  const std::vector<float> samples = std::move(*samples_result);

  const ModelFile& model = model_for_language(args.store, args.language);
  auto model_path = ensure_model(args.store, args.models_dir, model, args.cancel, args.model_progress);
  if (!model_path) return model_path.error();

  silence_whisper_logs();
  // English-only models are recognised by the ".en.bin" suffix and get the matching alignment-head
  // preset.
  const bool english_only = model_path->filename().string().ends_with(".en.bin");
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  cp.dtw_token_timestamps = true;
  cp.dtw_aheads_preset = english_only ? WHISPER_AHEADS_BASE_EN : WHISPER_AHEADS_BASE;
  // 134217728 bytes is 128 MiB of DTW working memory.
  cp.dtw_mem_size = 134217728;
  ContextPtr ctx(whisper_init_from_file_with_params_no_state(model_path->c_str(), cp));
  if (!ctx) return speech_error(std::string("Couldn't load the speech model: ") + kNoContext);
  // The base models' alignment heads lie in text layers up to 6 and heads up to 8. whisper.cpp
  // crashes while giving up on a state whose heads don't fit the model (a foreign file under
  // the model's name), so such a model is refused here as whisper would refuse it.
  if (whisper_model_n_text_layer(ctx.get()) < 6 || whisper_model_n_text_head(ctx.get()) < 8)
    return speech_error(std::string("Couldn't initialize Whisper: ") + kNoContext);
  StatePtr state(whisper_init_state(ctx.get()));
  if (!state) return speech_error(std::string("Couldn't initialize Whisper: ") + kNoContext);

  const int threads = whisper_thread_count();
  std::optional<std::string> code;
  if (args.language) {
    std::string c = whisper_language_code(*args.language);
    // "auto" leaves code empty, so whisper detects the language during decoding.
    if (c != "auto") code = c;
  } else if (args.keep_fillers && !samples.empty()) {
    // Detection looks at most at the first 480000 samples (30 s at 16 kHz); its result selects the
    // filler prompt's language.
    const int n = static_cast<int>(std::min<std::size_t>(samples.size(), 480000));
    if (whisper_pcm_to_mel_with_state(ctx.get(), state.get(), samples.data(), n, threads) == 0) {
      const int id = whisper_lang_auto_detect_with_state(ctx.get(), state.get(), 0, threads, nullptr);
      if (id >= 0)
        if (const char* s = whisper_lang_str(id)) code = s;
    }
  }

  whisper_full_params p = quiet_greedy_params();
  p.greedy.best_of = 5;
  // p keeps raw pointers into code and prompt, so both must stay alive until
  // whisper_full_with_state returns.
  p.language = code ? code->c_str() : "auto";
  p.n_threads = threads;
  p.token_timestamps = true;
  p.no_context = true;
  p.suppress_blank = true;
  const std::string prompt = args.keep_fillers ? filler_prompt(code.value_or("en")) : std::string();
  if (args.keep_fillers) p.initial_prompt = prompt.c_str();
  const std::function<void(int)>* progress = &args.progress;
  // A captureless lambda converts to the C callback pointer; user data points at args.progress,
  // which is called only if non-empty.
  p.progress_callback = [](whisper_context*, whisper_state*, int percent, void* user) {
    auto* fn = static_cast<const std::function<void(int)>*>(user);
    if (*fn) (*fn)(percent);
  };
  p.progress_callback_user_data = const_cast<std::function<void(int)>*>(progress);
  p.abort_callback = is_cancelled;
  // With no cancel flag, the user data is null and is_cancelled never aborts.
  p.abort_callback_user_data = args.cancel.get();

  int rc = 0;
  std::string failure;
  // Empty input never reaches whisper and is reported as a failure.
  if (samples.empty()) {
    failure = "Input sample buffer was empty.";
  } else {
    rc = whisper_full_with_state(ctx.get(), state.get(), p, samples.data(), static_cast<int>(samples.size()));
    if (rc != 0) failure = whisper_failure_text(rc);
  }
  // Cancellation is checked first, so a cancelled run reports cancellation even when whisper
  // returned an error code.
  if (args.cancel && args.cancel->load()) return speech_error(kTranscriptionCancelled);
  if (!failure.empty()) return speech_error("Whisper failed: " + failure);

  Transcript t;
  std::vector<std::optional<double>> anchors;
  const whisper_token eot = whisper_token_eot(ctx.get());
  const int n_segments = whisper_full_n_segments_from_state(state.get());
  for (int s = 0; s < n_segments; ++s) {
    std::vector<TokenRecord> tokens;
    const int n_tokens = whisper_full_n_tokens_from_state(state.get(), s);
    for (int k = 0; k < n_tokens; ++k) {
      // Token ids at or above end-of-text are special tokens and are skipped.
      if (whisper_full_get_token_id_from_state(state.get(), s, k) >= eot) continue;
      const char* text = whisper_full_get_token_text_from_state(ctx.get(), state.get(), s, k);
      if (!text) continue;
      const whisper_token_data d = whisper_full_get_token_data_from_state(state.get(), s, k);
      TokenRecord r;
      r.text = text;
      // whisper times are in 10 ms units; t0 = 150 gives 1.5 s.
      r.start = static_cast<double>(d.t0) / 100.0;
      r.end = static_cast<double>(d.t1) / 100.0;
      // A negative t_dtw means the token has no DTW time, so dtw stays unset.
      if (d.t_dtw >= 0) r.dtw = static_cast<double>(d.t_dtw) / 100.0;
      r.probability = d.p;
      tokens.push_back(std::move(r));
    }
    SegmentWords sw = collect_segment_words(tokens);
    drop_non_speech_words(sw);
    // A segment with no words left after filtering is omitted entirely.
    if (sw.words.empty()) continue;
    TranscriptSegment seg;
    seg.start = static_cast<double>(whisper_full_get_segment_t0_from_state(state.get(), s)) / 100.0;
    seg.end = static_cast<double>(whisper_full_get_segment_t1_from_state(state.get(), s)) / 100.0;
    for (const auto& w : sw.words) {
      if (!seg.text.empty()) seg.text.push_back(' ');
      seg.text += w.text;
    }
    seg.words = std::move(sw.words);
    anchors.insert(anchors.end(), sw.anchors.begin(), sw.anchors.end());
    t.segments.push_back(std::move(seg));
  }

  // The refit runs only if every collected anchor has a value; one gap keeps whisper's own times
  // for all words.
  const bool all_anchored =
      !anchors.empty() && std::all_of(anchors.begin(), anchors.end(), [](const auto& a) { return a.has_value(); });
  if (all_anchored) {
    std::vector<double> raw;
    for (const auto& a : anchors) raw.push_back(*a);
    std::vector<TranscriptWord*> words;
    for (auto& seg : t.segments)
      for (auto& w : seg.words) words.push_back(&w);
    fit_words_to_speech(words, monotone_anchors(raw), find_speech_regions(samples));
    for (auto& seg : t.segments) {
      // front() and back() are valid because empty segments were skipped above.
      seg.start = seg.words.front().start;
      seg.end = seg.words.back().end;
    }
    t.timing = speech_timing_label();
  }
  // The duration assumes 16 kHz samples.
  t.duration = static_cast<double>(samples.size()) / 16000.0;
  if (code) {
    t.language = *code;
  } else {
    // Without a requested or pre-detected language, whisper's own detection is used, and "en" if
    // even that is unavailable.
    const int id = whisper_full_lang_id_from_state(state.get());
    const char* s = id >= 0 ? whisper_lang_str(id) : nullptr;
    t.language = s ? s : "en";
  }
  return t;
}

}  // namespace speech
