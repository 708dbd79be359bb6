// The report's text, its file name, and which folder entries are reports. The encoder runs
// inside signal handlers: no allocation, no locale, no library calls.
#include <algorithm>

#include "crash_log/crash_log.h"
#include "decimal.h"

namespace quorvel::crash_log {

namespace {

// Bounded writer over the caller's buffer: past the end every byte is dropped and full_ stays set,
// so the encoder writes unconditionally and checks for overflow once, at the end.
class Out {
 public:
  explicit Out(std::span<char> buf) : p_(buf.data()), end_(buf.data() + buf.size()) {}
  void put(char c) {
    if (p_ == end_) {
      full_ = true;
      return;
    }
    *p_++ = c;
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  void put_u64(std::uint64_t v) { put(Decimal(v).text()); }
  bool full() const { return full_; }
  char* at() const { return p_; }

 private:
  char* p_;
  char* end_;
  bool full_ = false;
};

// Length of the valid UTF-8 sequence at `s`, or 0 with `bad` set to the length of the
// longest prefix that could have started one (so one replacement covers it).
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t& bad) {
  unsigned char c = s[0];
  // bad starts at 1 and grows with each accepted continuation byte: "E2 82" at the end of the
  // input returns 0 with bad = 2, so both bytes become one replacement.
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leads C0, C1 and F5..FF fall to the else branch; the narrowed second-byte ranges keep out
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= n) return 0;
    unsigned char b = s[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    bad = i + 1;
  }
  return len;
}

// `s` cut to at most `max` bytes without splitting a character.
std::string_view clip(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // s is longer than max, so s[max] exists; backing off continuation bytes makes the cut land
  // before a lead byte, e.g. "a" then a two-byte character with max 2 gives "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// Valid multibyte sequences are copied as they are and each invalid run becomes one U+FFFD, so the
// string written is valid UTF-8.
void put_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    std::size_t bad = 1;
    std::size_t len = utf8_sequence(s + i, n - i, bad);
    if (len == 0) {
      out.put("\xEF\xBF\xBD");
      i += bad;
      continue;
    }
    if (len > 1) {
      for (std::size_t k = 0; k < len; ++k) out.put(static_cast<char>(s[i + k]));
      i += len;
      continue;
    }
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default:
        if (c < 0x20) {
          out.put("\\u00");
          out.put(kHex[c >> 4]);
          out.put(kHex[c & 15]);
        } else {
          out.put(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.put('"');
}

}  // namespace

// Keys are written in sorted order with one frame whose fn is empty. Returns the byte count, or 0
// when the buffer ran out, so a caller never receives a cut-off object.
std::size_t encode_report(std::span<char> buf, std::uint64_t at, const Panic& panic, std::string_view version) {
  Out out(buf);
  out.put("{\"at\":");
  out.put_u64(at);
  out.put(",\"frames\":[{\"col\":");
  out.put_u64(panic.col);
  out.put(",\"file\":");
  put_string(out, clip(panic.file, kMaxFile));
  out.put(",\"fn\":\"\",\"line\":");
  out.put_u64(panic.line);
  out.put("}],\"kind\":\"panic\",\"message\":");
  put_string(out, clip(panic.message, kMaxMessage));
  out.put(",\"type\":\"panic\",\"version\":");
  put_string(out, clip(version, kMaxVersion));
  out.put('}');
  if (out.full()) return 0;
  return static_cast<std::size_t>(out.at() - buf.data());
}

// An overflowing report gives an empty string rather than partial JSON.
std::string report_json(std::uint64_t at, const Panic& panic, std::string_view version) {
  std::string text(kReportCapacity, '\0');
  text.resize(encode_report(text, at, panic, version));
  return text;
}

std::string report_name(std::uint64_t at) { return std::to_string(at) + "-panic.json"; }

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0, bad = 0; i < text.size();) {
    std::size_t len = utf8_sequence(s + i, text.size() - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool has_json_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // No dot, or only a leading one (".json"), fails; the match is case-sensitive, so "a.JSON" and
  // "a.json.tmp" fail too.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

std::vector<std::filesystem::path> crash_report_files(std::vector<std::filesystem::path> entries) {
  // Only the file name is tested; paths sort as text, so "100-panic.json" comes before
  // "99-panic.json".
  std::erase_if(entries, [](const std::filesystem::path& p) { return !has_json_extension(p.filename().native()); });
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace quorvel::crash_log
