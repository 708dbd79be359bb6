/*
 * Computes SipHash-1-3 with a 128-bit output and looks keys up in a perfect hash table built on
 * it. Each 8-byte block gets one round, and the tail word carries the length in its top byte.
 * Three finalization rounds then produce each half. PerfectTable::find picks a displacement pair
 * with g, then confirms that the slot really holds the key.
 */
#include <cstring>

#include "webhost/webfiles.h"

namespace webhost {
namespace {

// b is between 13 and 32 here, so neither shift reaches 64.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Built byte by byte, so it is little-endian on any host and p needn't be aligned.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  // SipHash's standard initialization constants, xored with the key.
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // 128-bit output variant
  const std::size_t len = data.size();
  const std::uint8_t* p = data.data();
  // Rounds the length down to a multiple of 8: 13 bytes give one block and a 5-byte tail.
  std::size_t whole = len & ~std::size_t(7);
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = load_le64(p + i);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // Only the length's low byte survives the shift: for 13 bytes, 13 sits above the 5 tail bytes.
  std::uint64_t b = std::uint64_t(len) << 56;
  for (std::size_t i = 0; i < (len & 7); ++i) b |= std::uint64_t(p[whole + i]) << (8 * i);
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) s.round();
  std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) s.round();
  std::uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {h1, h2};
}

KeyHash key_hash(std::uint64_t seed, std::string_view key) {
  auto h = siphash13_128(0, seed, {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  // The fields take, in order, h1's high half, h1's low half and h2's low half.
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::uint32_t> PerfectTable::find(std::string_view key) const {
  if (size == 0 || displacements.empty()) return std::nullopt;
  // displacements holds pairs, so d counts pairs.
  const std::uint32_t d = static_cast<std::uint32_t>(displacements.size() / 2);
  KeyHash h = key_hash(seed, key);
  std::uint32_t i = h.g % d;
  std::uint32_t slot = slot_of(h, displacements[2 * i], displacements[2 * i + 1], size);
  // Every key lands on some slot, so the stored key must match to reject keys outside the table.
  if (key_at(self, slot) != key) return std::nullopt;
  return slot;
}

}  // namespace webhost
