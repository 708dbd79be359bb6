/*
 * Parses minisign public keys and checks .minisig signatures with libsodium. Both entry points
 * first unwrap text that may be base64 of the real file, split it into lines and base64-decode the
 * binary parts. A key yields an 8-byte id and a 32-byte Ed25519 key. verify compares the
 * signature's id with that key id, then checks the file signature, then the global signature over
 * the trusted comment.
 */
#include "minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace webhost::plugins::minisign {

namespace {

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Splits on \n and drops one trailing \r per line. A final newline yields a trailing empty line,
// and empty text yields one empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// sodium_init runs once, through the static's initialization on the first call; later calls reuse
// its outcome.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// A text that is itself base64 of a key or signature file is decoded once.
std::string unwrap(const std::string& text) {
  std::string t = trim(text);
  // Key lines start with "RW", as the base64 of the "Ed" tag does, so they are kept unchanged.
  // Text that doesn't decode is also kept, and the caller's own decoding reports the error.
  if (t.starts_with("untrusted comment:") || t.starts_with("RW")) return t;
  auto decoded = base64_decode(t);
  return decoded ? trim(*decoded) : t;
}

}  // namespace

Result<std::string> base64_decode(const std::string& text) {
  if (!ready()) return fail("The signature library couldn't start.");
  std::string t = trim(text);
  // Decoded output is never longer than its input, so t.size() bytes suffice. Padded decoding is
  // tried first, then unpadded; newlines, carriage returns and spaces are skipped.
  std::vector<unsigned char> out(t.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), t.data(), t.size(), "\n\r ", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 &&
      sodium_base642bin(out.data(), out.size(), t.data(), t.size(), "\n\r ", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return fail("The text isn't valid base64.");
  return std::string(reinterpret_cast<char*>(out.data()), len);
}

Result<PublicKey> parse_public_key(const std::string& text) {
  std::string t = unwrap(text);
  std::string line = t;
  if (t.starts_with("untrusted comment:")) {
    auto ls = lines(t);
    if (ls.size() < 2) return fail("The update key isn't a minisign public key.");
    line = trim(ls[1]);
  }
  auto raw = base64_decode(line);
  // 42 bytes: the 2-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte key at offset 10.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("The update key isn't a minisign public key.");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Status verify(const PublicKey& key, const std::string& signature, std::span<const std::uint8_t> data) {
  if (!ready()) return fail("The signature library couldn't start.");
  auto ls = lines(unwrap(signature));
  // Lines in order: untrusted comment, signature, trusted comment, global signature. Extra lines,
  // such as a trailing empty one, are ignored.
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with("trusted comment: "))
    return fail("The update's signature can't be read.");
  auto sig = base64_decode(ls[1]);
  // 74 bytes: a 2-byte algorithm tag, the 8-byte key id at offset 2 and the 64-byte Ed25519
  // signature at offset 10.
  if (!sig || sig->size() != 74) return fail("The update's signature can't be read.");
  std::string alg = sig->substr(0, 2);
  if (alg != "ED" && alg != "Ed") return fail("The update's signature uses an unknown algorithm.");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail("The update was signed with another key than this application trusts.");
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int rc;
  if (alg == "ED") {
    // crypto_generichash_BYTES_MAX is 64 bytes, which gives the BLAKE2b-512 hash that the "ED"
    // form signs.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return fail("The update's signature doesn't match its contents.");
  // The trusted comment is signed too, together with the signature.
  auto global = base64_decode(ls[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("The update's signature can't be read.");
  std::string comment = ls[2].substr(std::strlen("trusted comment: "));
  // The global signature covers the 64 signature bytes followed by the comment text after its
  // prefix.
  std::vector<unsigned char> signed_part(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()), signed_part.data(),
                                  signed_part.size(), key.key.data()) != 0)
    return fail("The update's signature doesn't match its contents.");
  return {};
}

}  // namespace webhost::plugins::minisign
