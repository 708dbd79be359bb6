// minisign signatures: Ed25519 over the BLAKE2b-512 hash of the file ("ED"), or over the
// file itself (legacy "Ed"), plus the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "webhost/result.h"

namespace webhost::plugins::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the key line ("RW…"), the text of a key file, or either of
// those encoded once more in base64 (how configurations carry it).
Result<PublicKey> parse_public_key(const std::string& text);

// Checks `signature` (the text of a .minisig file, or that text in base64) over `data`.
Status verify(const PublicKey& key, const std::string& signature, std::span<const std::uint8_t> data);

// Base64 (standard alphabet, padding optional); nothing for invalid input.
Result<std::string> base64_decode(const std::string& text);

}  // namespace webhost::plugins::minisign
