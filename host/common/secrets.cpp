/*
 * Fills buffers from the kernel's random source, turns 32 random bytes into a 64-character
 * lowercase hex token, and compares texts without stopping at the first differing byte.
 * fill_random takes its source as a parameter, with kernel_random wrapping getrandom.
 */
#include "webhost/secrets.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace webhost {

ssize_t kernel_random(void* buffer, std::size_t length, unsigned int flags) { return getrandom(buffer, length, flags); }

Status fill_random(void* buffer, std::size_t length, RandomSource source) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  // A source may return fewer bytes than asked, so filling resumes where it stopped; EINTR
  // retries, and a zero return fails as EIO instead of looping.
  while (got < length) {
    errno = 0;
    ssize_t n = source(out + got, length - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int error = n < 0 ? errno : EIO;
    return fail(std::string("The system's random source failed: ") + std::strerror(error) + ".");
  }
  return {};
}

Result<std::string> random_token(RandomSource source) {
  unsigned char raw[32];
  if (Status s = fill_random(raw, sizeof raw, source); !s) return s.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof raw * 2);
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every byte is visited even after a difference; only a length mismatch returns early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace webhost
