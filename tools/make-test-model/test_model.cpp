/*
 * Writes a small binary model file: a magic number, eleven header integers, a mel filter bank, a
 * token list, then the encoder and decoder tensors. Writer writes every value raw in host byte
 * order and draws all random weights from one seeded generator, so the file's contents depend on
 * the seed and on the exact order in which tensors are written. write_model fixes that order, and
 * attention and mlp emit each block's tensors under a name prefix.
 */
#include "test_model.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace testmodel {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr int kF32 = 0, kF16 = 1;
constexpr int kMels = 80, kFftBins = 201;
constexpr int kAudioCtx = 1500, kTextCtx = 448;

// Converts by dropping the low 13 mantissa bits with no rounding, and exponents past the half
// range become infinity; for example, 1.0f has exponent 127, which rebiases to 15 and gives
// 0x3c00.
std::uint16_t to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000;
  int exp = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
  std::uint32_t mant = x & 0x7fffff;
  if (exp <= 0) return static_cast<std::uint16_t>(sign);  // tiny values flush to zero
  if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
  return static_cast<std::uint16_t>(sign | (exp << 10) | (mant >> 13));
}

// A failed write leaves the stream failed, which ok() reports, so one check at the end covers
// every earlier write.
class Writer {
 public:
  Writer(const std::string& path, std::uint32_t seed) : out_(path, std::ios::binary), rng_(seed) {}
  bool ok() const { return static_cast<bool>(out_); }
  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  enum class Fill { Random, Ones, Zeros };
  // Each tensor is written as its dimension count, name length and type, then each dimension, the
  // name bytes and the elements. The element count is the product of dims, so {3, 80, 32} gives
  // 7680 values. Random values have deviation 0.02 and are written as 2-byte halves for kF16 and
  // as 4-byte floats otherwise.
  void tensor(const std::string& name, std::vector<int> dims, int type, Fill fill = Fill::Random) {
    i32(static_cast<std::int32_t>(dims.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(type);
    std::size_t n = 1;
    for (int d : dims) {
      i32(d);
      n *= static_cast<std::size_t>(d);
    }
    bytes(name);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    for (std::size_t i = 0; i < n; ++i) {
      const float v = fill == Fill::Ones ? 1.0f : fill == Fill::Zeros ? 0.0f : normal(rng_);
      if (type == kF16) {
        const std::uint16_t h = to_half(v);
        out_.write(reinterpret_cast<const char*>(&h), 2);
      } else {
        f32(v);
      }
    }
  }

 private:
  std::ofstream out_;
  std::mt19937 rng_;
};

// Pronounceable, bracket-free token texts; two in three start a new word with a space.
std::string token_text(int i) {
  if (i == 220) return " ";  // whisper looks the blank token up by its text
  static const char* onsets[] = {"k", "t", "m", "s", "r", "l", "n", "p", "d", "v", "b", "g"};
  static const char* vowels[] = {"a", "e", "i", "o", "u"};
  // Digits of i in alternating bases 12 and 5 pick syllables, lowest digit first; i = 61 gets a
  // leading space, then 't' 'a' with 1 left, then 't' 'a', giving " tata".
  std::string t = (i % 3 == 0) ? "" : " ";
  int x = i;
  do {
    t += onsets[x % 12];
    x /= 12;
    t += vowels[x % 5];
    x /= 5;
  } while (x > 0);
  return t;
}

// Triangle edges are evenly spaced on the mel scale up to 8000 Hz, and bin k sits at 8000·k/200
// Hz. Each triangle is scaled by 2/(hi−lo)·100, so wider bands get lower peaks.
void mel_filters(Writer& w) {
  w.i32(kMels);
  w.i32(kFftBins);
  auto hz_to_mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  auto mel_to_hz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
  const double top = hz_to_mel(8000.0);
  for (int m = 0; m < kMels; ++m) {
    const double lo = mel_to_hz(top * m / (kMels + 1)), mid = mel_to_hz(top * (m + 1) / (kMels + 1)),
                 hi = mel_to_hz(top * (m + 2) / (kMels + 1));
    for (int k = 0; k < kFftBins; ++k) {
      const double hz = 8000.0 * k / (kFftBins - 1);
      double v = 0.0;
      // The rising edge includes mid, so each peak is 1 before scaling.
      if (hz > lo && hz <= mid) v = (hz - lo) / (mid - lo);
      else if (hz > mid && hz < hi) v = (hi - hz) / (hi - mid);
      w.f32(static_cast<float>(v * 2.0 / (hi - lo) * 100.0));
    }
  }
}

// Layer norm starts as ones and zeros, the s×s weights are halves, and key gets no bias tensor.
void attention(Writer& w, const std::string& p, int s) {
  w.tensor(p + "_ln.weight", {s}, kF32, Writer::Fill::Ones);
  w.tensor(p + "_ln.bias", {s}, kF32, Writer::Fill::Zeros);
  w.tensor(p + ".query.weight", {s, s}, kF16);
  w.tensor(p + ".query.bias", {s}, kF32);
  w.tensor(p + ".key.weight", {s, s}, kF16);
  w.tensor(p + ".value.weight", {s, s}, kF16);
  w.tensor(p + ".value.bias", {s}, kF32);
  w.tensor(p + ".out.weight", {s, s}, kF16);
  w.tensor(p + ".out.bias", {s}, kF32);
}

// Hidden width is 4·s, so with s = 32 the weights are 32×128 and 128×32.
void mlp(Writer& w, const std::string& p, int s) {
  w.tensor(p + ".mlp_ln.weight", {s}, kF32, Writer::Fill::Ones);
  w.tensor(p + ".mlp_ln.bias", {s}, kF32, Writer::Fill::Zeros);
  w.tensor(p + ".mlp.0.weight", {s, 4 * s}, kF16);
  w.tensor(p + ".mlp.0.bias", {4 * s}, kF32);
  w.tensor(p + ".mlp.2.weight", {4 * s, s}, kF16);
  w.tensor(p + ".mlp.2.bias", {s}, kF32);
}

}  // namespace

bool write_model(const std::string& path, const Options& o) {
  Writer w(path, o.seed);
  if (!w.ok()) return false;
  const int vocab = o.multilingual ? 51865 : 51864;
  const int s = o.state;
  w.u32(kMagic);
  for (int v : {vocab, kAudioCtx, s, o.audio_heads, o.audio_layers, kTextCtx, s, o.text_heads, o.text_layers, kMels, kF16})
    w.i32(v);
  mel_filters(w);
  // Text tokens only; whisper names the special tokens that follow them itself.
  const int text_tokens = o.multilingual ? 50257 : 50256;
  w.i32(text_tokens);
  for (int i = 0; i < text_tokens; ++i) {
    const std::string t = token_text(i);
    // Each text is prefixed by its 4-byte length.
    w.u32(static_cast<std::uint32_t>(t.size()));
    w.bytes(t);
  }

  w.tensor("encoder.positional_embedding", {s, kAudioCtx}, kF32);
  w.tensor("encoder.conv1.weight", {3, kMels, s}, kF16);
  w.tensor("encoder.conv1.bias", {1, s}, kF32);
  w.tensor("encoder.conv2.weight", {3, s, s}, kF16);
  w.tensor("encoder.conv2.bias", {1, s}, kF32);
  w.tensor("encoder.ln_post.weight", {s}, kF32, Writer::Fill::Ones);
  w.tensor("encoder.ln_post.bias", {s}, kF32, Writer::Fill::Zeros);
  for (int l = 0; l < o.audio_layers; ++l) {
    const std::string p = "encoder.blocks." + std::to_string(l);
    mlp(w, p, s);
    attention(w, p + ".attn", s);
  }
  w.tensor("decoder.positional_embedding", {s, kTextCtx}, kF32);
  w.tensor("decoder.token_embedding.weight", {s, vocab}, kF16);
  w.tensor("decoder.ln.weight", {s}, kF32, Writer::Fill::Ones);
  w.tensor("decoder.ln.bias", {s}, kF32, Writer::Fill::Zeros);
  for (int l = 0; l < o.text_layers; ++l) {
    const std::string p = "decoder.blocks." + std::to_string(l);
    mlp(w, p, s);
    attention(w, p + ".attn", s);
    // Decoder blocks add a cross-attention set after self-attention.
    attention(w, p + ".cross_attn", s);
  }
  return w.ok();
}

}  // namespace testmodel
