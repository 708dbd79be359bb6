// The web files compiled into the executable: a CHD perfect-hash table keyed with
// SipHash-1-3, brotli-compressed values, and the policy hashes the pages need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webhost/config.h"

namespace webhost {

struct SipHash128 {
  std::uint64_t h1, h2;
};
// SipHash-1-3 in its 128-bit form, keys (k0, k1).
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);

// A perfect-hash table as the build step emits it. Entries sit at the slot their key hashes to.
struct PerfectTable {
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;  // D pairs, flattened (d1, d2, d1, d2, …)
  std::uint32_t size = 0;                        // N
  // Key of the entry at a slot.
  std::string_view (*key_at)(const void* self, std::uint32_t slot) = nullptr;
  const void* self = nullptr;

  // Slot of `key`, or nothing when absent (no probing: a collision with another key is absence).
  std::optional<std::uint32_t> find(std::string_view key) const;
};

// The slot a key hashes to for a given seed and displacement table (used by the builder too).
struct KeyHash {
  std::uint32_t g, f1, f2;
};
KeyHash key_hash(std::uint64_t seed, std::string_view key);
inline std::uint32_t slot_of(const KeyHash& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  return static_cast<std::uint32_t>(d2 + h.f1 * d1 + h.f2) % n;
}

// A compiled-in table of web files with its policy data.
struct WebFileTable {
  PerfectTable files;
  std::span<const std::uint8_t> (*value_at)(const void* self, std::uint32_t slot) = nullptr;
  std::vector<PolicyHash> global_hashes;
  PerfectTable pages;
  std::vector<PolicyHash> (*page_hashes_at)(const void* self, std::uint32_t slot) = nullptr;

  std::optional<std::span<const std::uint8_t>> find_web_file(std::string_view key) const;
  std::optional<std::string> open_web_file(std::string_view key) const;  // decompressed
  std::vector<PolicyHash> policy_hashes(std::string_view page_key) const;
  WebFiles as_web_files() const;
};

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a request of the app scheme for the path part of `url_path` (query and
// fragment allowed): candidates path, path.html, path/index.html, index.html; pages get
// the policy with their hashes appended; every answer carries the allowed origin.
HttpResponse serve_web_file(const WebFiles& files, const Policy* policy, std::string_view url_path,
                            const std::string& allow_origin, std::uint64_t (*random64)() = nullptr);

std::string serialize_policy(const Policy& policy);
std::string content_type_for(std::string_view key);
std::string percent_decode(std::string_view s);

}  // namespace webhost
