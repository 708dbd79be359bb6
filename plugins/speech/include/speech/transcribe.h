// File transcription: the scratch file, the whisper run with token and DTW times, words
// fitted to the detected speech, and the JSON form of the transcript.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/events.h"
#include "speech/model_store.h"

namespace speech {

struct TranscriptWord {
  double start = 0, end = 0;
  std::string text;
  float probability = 0;
};

struct TranscriptSegment {
  double start = 0, end = 0;
  std::string text;
  std::vector<TranscriptWord> words;
};

struct Transcript {
  std::string language;
  double duration = 0;
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> timing;
  Json to_json() const;
};

// --- Word building and timing -------------------------------------------------------------

struct TokenRecord {
  std::optional<double> dtw;
  std::string text;  // raw bytes; may end inside a UTF-8 character
  double start = 0, end = 0;
  float probability = 0;
};

struct SegmentWords {
  std::vector<TranscriptWord> words;
  std::vector<std::optional<double>> anchors;
};

// Groups a segment's text tokens into words at leading spaces.
SegmentWords collect_segment_words(const std::vector<TokenRecord>& tokens);
// Drops sound labels and empty words with their anchors.
void drop_non_speech_words(SegmentWords& words);

struct SpeechRegion {
  double start = 0, end = 0;
};

std::vector<float> frame_energies_db(std::span<const float> samples);
std::vector<SpeechRegion> find_speech_regions(std::span<const float> samples);
// Each anchor's running maximum (NaN ignored).
std::vector<double> monotone_anchors(const std::vector<double>& anchors);
std::vector<std::optional<std::size_t>> assign_regions(const std::vector<double>& monotone,
                                                       const std::vector<SpeechRegion>& regions);
// Rewrites every word's start and end; `words` are all kept words of the transcript in order.
void fit_words_to_speech(const std::vector<TranscriptWord*>& words, const std::vector<double>& monotone,
                         const std::vector<SpeechRegion>& regions);
inline const char* speech_timing_label() { return "speech"; }

// --- The scratch file and the run -----------------------------------------------------------

inline constexpr const char* kScratchFolder = "transcribe";
inline constexpr const char* kNotScratch = "Not a transcription scratch file.";
inline constexpr const char* kTranscriptionCancelled = "Transcription was cancelled.";

Result<std::filesystem::path> make_scratch_path(const std::filesystem::path& cache_dir);
// Little-endian f32 samples; 1 to 3 trailing bytes are ignored.
std::vector<float> decode_scratch(std::span<const std::uint8_t> bytes);
std::string filler_prompt(const std::string& code);

struct TranscribeArgs {
  ModelStoreConfig store;
  std::filesystem::path models_dir;
  std::filesystem::path cache_dir;
  std::string path;
  std::optional<std::string> language;
  bool keep_fillers = false;
  CancelFlag cancel;
  ProgressFn model_progress;
  std::function<void(int percent)> progress;
};

Result<Transcript> transcribe_scratch_file(const TranscribeArgs& args);

}  // namespace speech
