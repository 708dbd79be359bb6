// A valid ggml whisper model file with tiny dimensions and random weights.
#pragma once

#include <cstdint>
#include <string>

namespace testmodel {

struct Options {
  bool multilingual = false;  // 51865 tokens (99 languages) instead of English's 51864
  int state = 32;             // audio and text width
  int audio_heads = 2;
  int audio_layers = 1;
  // Six text layers of eight heads hold the DTW alignment heads of the base models.
  int text_heads = 8;
  int text_layers = 6;
  std::uint32_t seed = 1;
};

// Writes the model; returns false when the file can't be written.
bool write_model(const std::string& path, const Options& options = {});

}  // namespace testmodel
