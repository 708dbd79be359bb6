/*
 * Converts captured audio at any input rate to 16 kHz in a stream. For rates above 16000, the
 * constructor builds a normalised Blackman-windowed sinc low-pass filter; at 16000 or below it
 * uses a single unity tap. resample() runs each block through that filter, using history_ to
 * bridge block edges. It then linearly interpolates output samples every step_ input samples.
 * position_ and last_ carry over between calls, so consecutive blocks join without a gap or a
 * repeated sample.
 */
#include <cmath>
#include <numbers>

#include "speech/capture.h"

namespace speech {

// step_ is the number of input samples per output sample; for example, 48000 Hz gives 3.0.
Resampler::Resampler(std::uint32_t rate) : step_(static_cast<double>(rate) / 16000.0) {
  if (rate <= 16000) {
    taps_ = {1.0f};
  } else {
    const double pi = std::numbers::pi;
    const double fc = 7750.0 / rate;
    const auto e = static_cast<std::uint64_t>(std::ceil(rate * 5.5 / 2500.0));
    // OR-ing with 1 forces an odd length so the centre tap lands on m. At 48000 Hz, e =
    // ceil(105.6) = 106, n = 107 and m = 53.
    const std::uint64_t n = e | 1;
    const auto m = static_cast<std::int64_t>(e / 2);
    std::vector<double> raw(n);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(static_cast<std::int64_t>(i) - m);
      // At d == 0 the sinc term takes its limit value, 2·fc, which avoids dividing by zero.
      const double h = d == 0.0 ? 2.0 * fc : std::sin(2.0 * pi * fc * d) / (pi * d);
      const double x = static_cast<double>(i) / static_cast<double>(n - 1);
      const double w = 0.42 - 0.5 * std::cos(2.0 * pi * x) + 0.08 * std::cos(4.0 * pi * x);
      raw[i] = h * w;
      sum += raw[i];
    }
    taps_.reserve(n);
    // Dividing by the sum gives the filter a DC gain of exactly 1.
    for (double r : raw) taps_.push_back(static_cast<float>(r / sum));
  }
  // The taps - 1 zeros let the first block's early outputs see silence before the stream starts; a
  // single tap needs no history.
  history_.assign(taps_.size() - 1, 0.0f);
}

void Resampler::resample(std::span<const float> input, std::vector<float>& output) {
  const std::size_t n = input.size();
  if (n == 0) return;
  const std::size_t taps = taps_.size();
  // The buffer now holds taps - 1 old samples followed by n new ones, so output i convolves the
  // window that starts at i.
  history_.insert(history_.end(), input.begin(), input.end());
  filtered_.resize(n);
  const float* h = history_.data();
  const float* t = taps_.data();
  for (std::size_t i = 0; i < n; ++i) {
    float acc = -0.0f;
    const float* win = h + i;
    for (std::size_t k = 0; k < taps; ++k) acc += win[k] * t[k];
    filtered_[i] = acc;
  }
  // Dropping n samples leaves exactly the last taps - 1 inputs for the next call.
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(n));

  const double limit = static_cast<double>(n) - 1.0;
  // position_ is measured from filtered_[0]. A negative value falls between the previous block's
  // last_ and filtered_[0]. Stopping below n - 1 keeps index i + 1 in range.
  while (position_ < limit) {
    const double f = std::floor(position_);
    const auto i = static_cast<std::int64_t>(f);
    const auto frac = static_cast<float>(position_ - f);
    float a, b;
    if (i >= 0) {
      a = filtered_[static_cast<std::size_t>(i)];
      b = filtered_[static_cast<std::size_t>(i) + 1];
    } else {
      a = last_;
      b = filtered_[0];
    }
    output.push_back(a + (b - a) * frac);
    position_ += step_;
  }
  // Rebases the position onto the next block's indices; the fractional overshoot carries forward.
  position_ -= static_cast<double>(n);
  last_ = filtered_[n - 1];
}

}  // namespace speech
