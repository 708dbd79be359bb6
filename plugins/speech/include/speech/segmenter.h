// Cuts the live 16 kHz audio into utterances: follows the background level, notices the
// start of speech, sends growing partial texts, the final after 0.7 s of quiet, and cuts
// long utterances at their quietest moment.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "speech/events.h"

namespace speech {

using RecognizeFn = std::function<Result<std::string>(std::span<const float>)>;

namespace segmenting {
inline constexpr std::size_t kLevelBlock = 1600;
inline constexpr float kInitialFloor = 0.005f;
inline constexpr float kLowestFloor = 0.0001f;
inline constexpr std::size_t kPreRoll = 8000;
inline constexpr float kShortest = 0.5f;
inline constexpr std::size_t kEndFrames = 7;
inline constexpr float kLongUtterance = 6.0f;
inline constexpr std::size_t kCutSpan = 24000;
inline constexpr std::size_t kCutFrame = 800;
inline constexpr std::size_t kCutHop = 400;
inline constexpr std::size_t kShortestAtStop = 4000;
}  // namespace segmenting

// Root mean square, summed in order in f32.
float rms(std::span<const float> samples);

class Segmenter {
 public:
  Status process_audio_block(std::span<const float> incoming, const RecognizeFn& recognize, const EventSink& sink);
  Status flush_utterance(const RecognizeFn& recognize, const EventSink& sink);

  std::size_t held() const { return samples_.size(); }
  float noise_floor() const { return noise_floor_; }
  bool speaking() const { return speaking_; }

 private:
  float threshold() const;
  Status recognize_all(bool ended, const RecognizeFn& recognize, const EventSink& sink);
  Status cut(const RecognizeFn& recognize, const EventSink& sink);
  void end_utterance(const EventSink& sink);  // the final, if any; then listening again

  std::vector<float> samples_;
  std::string last_text_;
  float noise_floor_ = segmenting::kInitialFloor;
  bool speaking_ = false;
};

}  // namespace speech
