/*
 * Splits a 16 kHz sample stream into utterances. Each kLevelBlock block updates an adaptive noise
 * floor and can set speaking_. While silent, only a pre-roll of samples is kept. While speaking,
 * every call re-recognises the whole buffer and emits changed partial text. An utterance ends when
 * its tail is quiet: the final text is emitted and the buffer is cleared. If speech runs longer
 * than kLongUtterance, the buffer is cut at its quietest frame. flush_utterance() closes any open
 * utterance when capture stops.
 */
#include "speech/segmenter.h"

#include <algorithm>
#include <cmath>

namespace speech {
using namespace segmenting;

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = -0.0f;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

// The threshold is twice the noise floor, but never below 0.002, so near-digital silence cannot
// make every sound count as speech.
float Segmenter::threshold() const { return std::max(2.0f * noise_floor_, 0.002f); }

Status Segmenter::process_audio_block(std::span<const float> incoming, const RecognizeFn& recognize,
                                      const EventSink& sink) {
  for (std::size_t at = 0; at < incoming.size(); at += kLevelBlock) {
    const float level = rms(incoming.subspan(at, std::min(kLevelBlock, incoming.size() - at)));
    // The floor follows a quieter block at once (no lower than kLowestFloor), but rises toward
    // louder blocks by only 0.5% per block.
    if (noise_floor_ > level)
      noise_floor_ = std::max(level, kLowestFloor);
    else
      noise_floor_ = noise_floor_ * 0.995f + level * 0.005f;
    if (level > threshold()) speaking_ = true;
  }
  samples_.insert(samples_.end(), incoming.begin(), incoming.end());
  const std::size_t held = samples_.size();
  if (!speaking_) {
    // Keeps the newest kPreRoll samples, so the onset that first crosses the threshold is still
    // buffered.
    if (held > kPreRoll) samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(kPreRoll));
    return {};
  }
  // The sample count is converted to seconds on the assumption that the input is 16 kHz.
  const float seconds = static_cast<float>(held) / 16000.0f;
  if (seconds < kShortest) return {};

  bool ended = false;
  // An end needs every one of the last kEndFrames blocks at or below the threshold, and a buffer
  // longer than those blocks.
  const std::size_t quiet_span = kEndFrames * kLevelBlock;
  if (held > quiet_span) {
    ended = true;
    for (std::size_t f = 0; f < kEndFrames; ++f) {
      const std::size_t start = held - quiet_span + f * kLevelBlock;
      if (rms(std::span<const float>(samples_).subspan(start, kLevelBlock)) > threshold()) {
        ended = false;
        break;
      }
    }
  }
  if (ended) return recognize_all(true, recognize, sink);
  if (seconds > kLongUtterance) return cut(recognize, sink);
  return recognize_all(false, recognize, sink);
}

Status Segmenter::recognize_all(bool ended, const RecognizeFn& recognize, const EventSink& sink) {
  auto text = recognize(samples_);
  if (!text) return text.error();
  // A partial is sent only when the text is non-empty and differs from the last one sent.
  if (!text->empty() && *text != last_text_) {
    last_text_ = *text;
    sink.partial(*text);
  }
  if (ended) end_utterance(sink);
  return {};
}

void Segmenter::end_utterance(const EventSink& sink) {
  // The last partial becomes the final text; an empty result emits nothing but still resets the
  // buffer and speaking_.
  std::string final_text = std::move(last_text_);
  last_text_.clear();
  if (!final_text.empty()) sink.final_text(final_text);
  samples_.clear();
  speaking_ = false;
}

Status Segmenter::cut(const RecognizeFn& recognize, const EventSink& sink) {
  const std::size_t held = samples_.size();
  // Only the last kCutSpan samples are searched, in frames kCutHop apart.
  const std::size_t search = held > kCutSpan ? held - kCutSpan : 0;
  std::size_t best_start = 0;
  float best_level = 0.0f;
  bool found = false;
  for (std::size_t start = search; start + kCutFrame < held; start += kCutHop) {
    const float level = rms(std::span<const float>(samples_).subspan(start, kCutFrame));
    // Total order of floats; the earlier frame wins a tie.
    if (!found || std::strong_order(level, best_level) < 0) {
      best_level = level;
      best_start = start;
      found = true;
    }
  }
  // Cuts at the centre of the quietest frame; if no frame fits in the buffer, the whole buffer is
  // recognised and cleared.
  const std::size_t c = found ? best_start + kCutFrame / 2 : held;
  auto text = recognize(std::span<const float>(samples_).first(c));
  if (!text) return text.error();
  if (!text->empty()) sink.final_text(*text);
  // The remainder stays buffered and speaking_ stays set, so the next call carries on with the
  // rest of the speech.
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(c));
  last_text_.clear();
  return {};
}

Status Segmenter::flush_utterance(const RecognizeFn& recognize, const EventSink& sink) {
  // Buffers no longer than kShortestAtStop are not recognised, but end_utterance still emits any
  // earlier partial as final.
  if (speaking_ && samples_.size() > kShortestAtStop) {
    auto text = recognize(samples_);
    if (!text) return text.error();
    if (!text->empty()) last_text_ = *text;
  }
  end_utterance(sink);
  return {};
}

}  // namespace speech
