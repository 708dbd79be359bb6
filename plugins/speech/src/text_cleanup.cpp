/*
 * Cleans up UTF-8 recogniser text with ICU. for_each_char walks code points and passes each with
 * its raw bytes; ill-formed sequences arrive as negative values. clean_text removes bracketed
 * spans, splits on Unicode whitespace and truncates at the first repetition that cut_repetition
 * finds. Repetitions are matched on case-folded letters and digits only, so punctuation and case
 * do not hide a loop.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "speech/whisper_engine.h"

namespace speech {
namespace {

// One code point needs at most 4 UTF-8 bytes.
void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t len = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
  out.append(buf, static_cast<std::size_t>(len));
}

template <class Fn>
void for_each_char(std::string_view s, Fn&& fn) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT advances past at least one byte and sets c negative for an ill-formed sequence, so
    // the loop always ends.
    U8_NEXT(p, i, n, c);
    fn(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Letters and digits of the word, lower-cased by the full Unicode mapping.
std::u16string word_key(const std::string& word) {
  std::u16string key;
  for_each_char(word, [&](UChar32 c, std::string_view) {
    // Punctuation and symbols are dropped, so "Hello," and "hello" give the same key.
    if (c < 0 || !is_alphanumeric(c)) return;
    UChar in[2];
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    // Full lower-casing can turn one code point into several UTF-16 units, hence the 8-unit
    // buffer.
    const int32_t len = u_strToLower(out, 8, in, in_len, "", &status);
    if (U_SUCCESS(status)) key.append(out, static_cast<std::size_t>(len));
  });
  return key;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_char(bytes, [&](UChar32 c, std::string_view raw) {
    // Each ill-formed sequence becomes U+FFFD; valid characters are copied byte for byte.
    if (c < 0) append_utf8(out, 0xFFFD);
    else out.append(raw);
  });
  return out;
}

std::string strip_bracketed(const std::string& text) {
  std::string out;
  int depth = 0;
  // Works byte-wise, which is safe because brackets are ASCII and never occur inside multibyte
  // sequences. Nesting is tracked, and an unmatched closer is kept. For example, "a (b [c] d) e"
  // becomes "a  e".
  for (char c : text) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
      else out.push_back(c);
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> split_whitespace(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  for_each_char(text, [&](UChar32 c, std::string_view raw) {
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(raw);
    }
  });
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string collapse_whitespace(const std::string& text) {
  std::string out;
  for (const auto& w : split_whitespace(text)) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

std::size_t cut_repetition(const std::vector<std::string>& words) {
  const std::size_t n = words.size();
  // Zero or one word cannot repeat and is returned whole.
  if (n < 2) return n;
  std::vector<std::u16string> keys;
  keys.reserve(n);
  for (const auto& w : words) keys.push_back(word_key(w));
  auto same = [&](std::size_t a, std::size_t b, std::size_t len) {
    for (std::size_t k = 0; k < len; ++k)
      if (keys[a + k] != keys[b + k]) return false;
    return true;
  };
  // Returns the first index i where either a phrase of 1 to 4 words occurs three times in a row
  // (keeping only the first copy), or five words starting at i repeat five words starting at some
  // j ≤ i - 5 (any j = 0 when i < 5). For example, "go go go" gives 1.
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t r = 1; r <= 4; ++r) {
      if (r > i || i + 2 * r > n) continue;
      if (same(i - r, i, r) && same(i - r, i + r, r)) return i;
    }
    if (i + 5 <= n) {
      const std::size_t last_j = i >= 5 ? i - 5 : 0;
      for (std::size_t j = 0; j <= last_j; ++j)
        if (same(j, i, 5)) return i;
    }
  }
  return n;
}

std::string clean_text(const std::string& raw) {
  const auto words = split_whitespace(strip_bracketed(raw));
  const std::size_t k = cut_repetition(words);
  std::string out;
  for (std::size_t i = 0; i < k; ++i) {
    if (i) out.push_back(' ');
    out += words[i];
  }
  return out;
}

}  // namespace speech
