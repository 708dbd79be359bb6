/*
 * Turns whisper's token records into words and corrects their times against speech found in the
 * audio. collect_segment_words groups tokens into words, and drop_non_speech_words removes
 * bracketed and blank ones. find_speech_regions locates loud stretches from 10 ms frame energies.
 * fit_words_to_speech then places the words inside those regions, using anchors made
 * non-decreasing by monotone_anchors. Words and anchors travel as parallel vectors of equal
 * length.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "speech/transcribe.h"
#include "speech/whisper_engine.h"

namespace speech {
namespace {

// The larger / smaller of two values, a NaN side giving the other value.
double max_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double min_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float min_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

bool all_ascii_space(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

// Decodes UTF-8 with ICU and cuts before the first code point that is not Unicode white space. An
// invalid sequence counts as non-space and stops the trim, and an all-space string gives an empty
// result.
std::string trim_leading_white_space(const std::string& s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return s.substr(static_cast<std::size_t>(at));
  }
  return {};
}

bool only_white_space(const std::string& s) { return trim_leading_white_space(s).empty(); }

struct Pending {
  std::string bytes;
  double start, end;
  float probability;
  std::optional<double> anchor;
};

}  // namespace

SegmentWords collect_segment_words(const std::vector<TokenRecord>& tokens) {
  std::vector<Pending> pending;
  auto extend = [](Pending& w, const TokenRecord& t) {
    w.end = max_nan(w.end, t.end);
    w.probability = min_nan(w.probability, t.probability);
  };
  auto try_start = [&](const TokenRecord& t) {
    if (all_ascii_space(t.text)) return;
    pending.push_back({t.text, t.start, t.end, t.probability, t.dtw});
  };
  // A token with a leading space starts a new word, an empty token only stretches the current
  // word's timing, and any other token joins the current word. For example, " Hel", "lo", " world"
  // give "Hello" and "world". A token of ASCII white space alone never starts a word.
  for (const auto& t : tokens) {
    if (pending.empty()) {
      if (!t.text.empty()) try_start(t);
    } else if (t.text.empty()) {
      extend(pending.back(), t);
    } else if (t.text[0] == ' ') {
      try_start(t);
    } else {
      pending.back().bytes += t.text;
      extend(pending.back(), t);
    }
  }
  SegmentWords out;
  for (auto& p : pending) {
    // Bytes are joined before utf8_lossy, so a character split across tokens decodes whole.
    out.words.push_back({p.start, p.end, trim_leading_white_space(utf8_lossy(p.bytes)), p.probability});
    out.anchors.push_back(p.anchor);
  }
  return out;
}

void drop_non_speech_words(SegmentWords& sw) {
  SegmentWords kept;
  for (std::size_t i = 0; i < sw.words.size(); ++i) {
    const std::string& t = sw.words[i].text;
    // Empty, all-white-space, bracketed and parenthesized words are dropped together with their
    // anchors.
    if (t.empty() || t[0] == '(' || t[0] == '[' || only_white_space(t)) continue;
    kept.words.push_back(std::move(sw.words[i]));
    kept.anchors.push_back(sw.anchors[i]);
  }
  sw = std::move(kept);
}

// Energy of each 160-sample frame as mean square in decibels. The last frame may be shorter, and
// the 1e-12 floor puts silence at -120 dB instead of minus infinity.
std::vector<float> frame_energies_db(std::span<const float> samples) {
  std::vector<float> out;
  out.reserve(samples.size() / 160 + 1);
  for (std::size_t at = 0; at < samples.size(); at += 160) {
    const std::size_t len = std::min<std::size_t>(160, samples.size() - at);
    float sum = 0.0f;
    for (std::size_t i = 0; i < len; ++i) sum += samples[at + i] * samples[at + i];
    out.push_back(10.0f * std::log10(sum / static_cast<float>(len) + 1e-12f));
  }
  return out;
}

std::vector<SpeechRegion> find_speech_regions(std::span<const float> samples) {
  const auto energies = frame_energies_db(samples);
  const std::size_t n = energies.size();
  if (n < 10) return {};
  auto sorted = energies;
  // strong_order gives floats a total order, so NaN energies sort consistently.
  std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
  const float low = sorted[n / 10], high = sorted[n * 99 / 100];
  // The threshold sits 12 dB above the 10th-percentile frame but at least 10 dB below the 99th:
  // with -60 and -20 it is min(-48, -30) = -48.
  const float threshold = min_nan(low + 12.0f, high - 10.0f);

  std::vector<std::pair<std::size_t, std::size_t>> merged;
  std::size_t i = 0;
  while (i < n) {
    if (!(energies[i] > threshold)) {
      ++i;
      continue;
    }
    std::size_t first = i;
    while (i < n && energies[i] > threshold) ++i;
    // A run above the threshold joins the previous run when the quiet gap is under 15 frames; NaN
    // frames count as quiet.
    if (!merged.empty() && first - merged.back().second < 15) merged.back().second = i;
    else merged.emplace_back(first, i);
  }
  std::vector<SpeechRegion> regions;
  for (auto [first, end] : merged)
    if (end - first >= 5) regions.push_back({static_cast<double>(first) / 100.0, static_cast<double>(end) / 100.0});
  return regions;
}

// Running maximum that skips NaN: [1.0, 0.8, NaN, 1.5] gives [1.0, 1.0, 1.0, 1.5], while leading
// NaNs stay NaN.
std::vector<double> monotone_anchors(const std::vector<double>& anchors) {
  std::vector<double> out;
  double running = std::numeric_limits<double>::quiet_NaN();
  for (double a : anchors) {
    running = max_nan(running, a);
    out.push_back(running);
  }
  return out;
}

std::vector<std::optional<std::size_t>> assign_regions(const std::vector<double>& monotone,
                                                       const std::vector<SpeechRegion>& regions) {
  std::vector<std::optional<std::size_t>> out;
  std::size_t cursor = 0;
  for (double t : monotone) {
    std::optional<std::size_t> found;
    for (std::size_t r = cursor; r < regions.size() && !found; ++r)
      if (regions[r].start <= t && t <= regions[r].end) found = r;
    for (std::size_t r = cursor; r < regions.size() && !found; ++r) {
      const std::size_t k = regions.size() - 1 - (r - cursor);
      if (regions[k].end <= t && t - regions[k].end <= 0.6) found = k;
    }
    for (std::size_t r = cursor; r < regions.size() && !found; ++r)
      if (regions[r].start >= t && regions[r].start - t <= 0.3) found = r;
    if (found) cursor = *found;
    out.push_back(found);
  }
  return out;
}

// a must hold one anchor per word. Consecutive words in the same region split it: each ends at the
// next word's anchor minus 0.1 s, clamped so every later word keeps at least one step, and the
// last word ends at the region's end.
void fit_words_to_speech(const std::vector<TranscriptWord*>& words, const std::vector<double>& a,
                         const std::vector<SpeechRegion>& regions) {
  const auto region_of = assign_regions(a, regions);
  const std::size_t n = words.size();
  std::size_t i = 0;
  while (i < n) {
    if (region_of[i]) {
      const SpeechRegion& R = regions[*region_of[i]];
      std::size_t j = i;
      while (j + 1 < n && region_of[j + 1] == region_of[i]) ++j;
      const double m = static_cast<double>(j - i + 1);
      // Example: region 1.0–2.0 s, two words, anchors 1.1 and 1.5. Then step = min(0.5, 0.08) =
      // 0.08, u = 1.92, lo = 1.08 and end = 1.4, so the words get 1.0–1.4 and 1.4–2.0.
      const double step = std::min((R.end - R.start) / m, 0.08);
      double start = R.start;
      for (std::size_t k = i; k <= j; ++k) {
        double end;
        if (k < j) {
          const double u = R.end - (m - static_cast<double>(k - i + 1)) * step;
          const double lo = std::min(start + step, u);
          end = a[k + 1] - 0.1;
          if (end < lo) end = lo;
          if (end > u) end = u;
        } else {
          end = R.end;
        }
        words[k]->start = start;
        words[k]->end = end;
        start = end;
      }
      i = j + 1;
    } else {
      // A word outside every region starts at its anchor and lasts up to 0.4 s, cut at the next
      // anchor but never before its own start.
      const double next = i + 1 < n ? a[i + 1] : std::numeric_limits<double>::infinity();
      words[i]->start = a[i];
      words[i]->end = max_nan(a[i], min_nan(a[i] + 0.4, next));
      ++i;
    }
  }
}

}  // namespace speech
