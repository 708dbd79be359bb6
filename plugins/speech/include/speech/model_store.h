// The speech-model store: which model a language uses, where it lives, its download from
// the configured sources with progress and cancellation, and its digest check. Also the
// small rules every whisper run uses (processor check, thread count, language code).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/events.h"

namespace speech {

struct ModelFile {
  std::string file_name;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// Where models come from. The defaults are the product's; tests point the sources at a
// local server and the CA at their own.
struct ModelStoreConfig {
  std::vector<std::string> sources;  // base URLs, tried in order
  std::string repository_path;       // between the base and the file name
  std::string ca_file;               // empty: the system's trust store
  ModelFile english;                 // for tags whose primary subtag is "en"
  ModelFile multilingual;

  static ModelStoreConfig defaults();
};

inline constexpr const char* kModelsFolder = "speech-models";
inline constexpr const char* kDownloadCancelled = "The speech model download was cancelled.";
inline constexpr const char* kDownloadCorrupted = "The downloaded speech model was corrupted; try again.";
inline constexpr const char* kCpuMessage =
    "This computer's processor can't run on-device speech (Whisper): it needs AVX2, which most PCs since 2013 have.";
inline constexpr std::size_t kDownloadBuffer = 256 * 1024;
inline constexpr std::uint64_t kProgressStep = 2 * 1024 * 1024;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using ProgressFn = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// The language tag's primary subtag: the text before the first '-' or '_'.
std::string primary_subtag(const std::string& tag);

const ModelFile& model_for_language(const ModelStoreConfig& config, const std::optional<std::string>& tag);

// Returns the model's path, downloading it first when nothing is at that path. Only one
// download of a model runs at a time in the process; a caller that finds one running waits
// for it and then uses its result.
Result<std::filesystem::path> ensure_model(const ModelStoreConfig& config, const std::filesystem::path& models_dir,
                                           const ModelFile& model, const CancelFlag& cancel, const ProgressFn& progress);

Availability whisper_availability(const ModelStoreConfig& config, const std::filesystem::path& models_dir,
                                  const std::string& tag);

// The processor check; the features are read once per process.
struct CpuFeatures {
  bool avx2 = false, fma = false, f16c = false, bmi2 = false;
};
CpuFeatures detect_cpu_features();
Status check_cpu_features(const CpuFeatures& features);
Status check_cpu_features();

int whisper_thread_count(std::optional<unsigned> logical_processors);
int whisper_thread_count();

std::string whisper_language_code(const std::string& tag);

// "content-length" as the store reads it: visible ASCII only, an optional '+', u64.
std::optional<std::uint64_t> parse_content_length(const std::string& value);

}  // namespace speech
