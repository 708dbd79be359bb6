/*
 * Turns FFmpeg's standard error into classified lines and keeps stream keys out of what it shows.
 * read_stderr_lines pulls bytes from the pipe into LineSplitter, decodes each line with
 * decode_lossy, and passes the results of classify_line that aren't skipped to the caller;
 * trimming and decoding share one UTF-8 validator. parse_speed, parse_f64 and parse_u64 read
 * progress values, LogTail keeps the newest log lines under its own lock, and StreamKeyMask
 * combines structural masking of rtmp addresses with a literal search for keys found in a
 * process's arguments.
 */
#include "ffmpeg_process/progress.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace quorvel::ffmpeg {

// Both "\n" and "\r" end a line, so "\r\n" also yields an empty line, which classify_line skips. A
// line reaching max_line_ is delivered in pieces, and a cut may split a UTF-8 character that
// decode_lossy then replaces.
void LineSplitter::feed(std::span<const std::uint8_t> bytes, const std::function<void(std::string_view)>& on_line) {
  for (std::uint8_t b : bytes) {
    if (b == '\n' || b == '\r') {
      on_line(pending_);
      pending_.clear();
    } else {
      pending_.push_back(static_cast<char>(b));
      // A line without an end never holds more than a bounded amount of memory.
      if (pending_.size() >= max_line_) {
        on_line(pending_);
        pending_.clear();
      }
    }
  }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
  if (!pending_.empty()) on_line(pending_);
  pending_.clear();
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length of the
// maximal invalid prefix to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  // Past the end, at returns -1, which fails every range check: "E2 82" at the end gives 0 with
  // bad = 2, one replacement for both bytes.
  auto at = [&](std::size_t k) -> int { return i + k < s.size() ? static_cast<std::uint8_t>(s[i + k]) : -1; };
  int b0 = at(0);
  if (b0 < 0x80) return 1;
  int need;
  int lo = 0x80, hi = 0xBF;
  // Same lead and second-byte limits as the crash report's validator: no C0, C1 or F5..FF leads,
  // no overlong, surrogate or above-U+10FFFF sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (int k = 1; k <= need; ++k) {
    int b = at(static_cast<std::size_t>(k));
    int l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = static_cast<std::size_t>(k);
      return 0;
    }
  }
  return static_cast<std::size_t>(need) + 1;
}

// len must be one that utf8_sequence accepted; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // Front: walk forward by code point.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(text, start, bad);
    // An invalid byte stops the front trim as a non-space would.
    if (!len || !is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  // Back: step over continuation bytes to each code point's first byte.
  std::size_t end = text.size();
  while (end > start) {
    // At most three continuation bytes are stepped over; when the sequence found there isn't
    // exactly end - begin long, trimming stops and leaves those bytes.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(text, begin, bad);
    if (len != end - begin || !is_white_space(decode_at(text, begin, len))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

StderrLine classify_line(std::string_view line) {
  StderrLine out;
  std::string_view t = trim_unicode(line);
  if (t.empty() || t.starts_with("Last message repeated")) return out;
  auto eq = t.find('=');
  if (eq != std::string_view::npos) {
    std::string_view key = t.substr(0, eq);
    if (key.empty()) return out;
    // A key without spaces makes a progress pair: "frame=  120" gives key "frame" and value "120",
    // while "Stream a = b" is a log line and "=x" is skipped.
    if (key.find(' ') == std::string_view::npos) {
      out.kind = StderrLine::Kind::Progress;
      out.key = key;
      out.value = trim_unicode(t.substr(eq + 1));
      return out;
    }
  }
  out.kind = StderrLine::Kind::Log;
  out.text = t;
  return out;
}

std::optional<double> parse_f64(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::string_view body = v;
  // from_chars takes no '+', so one is stripped here; "+", "+-1" and "++1" are rejected.
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  if (body.find('(') != std::string_view::npos) return std::nullopt;  // "nan(…)"
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  // The whole text must be a number: "1.5x" gives none here.
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Rust reads overlarge values as infinity and tiny ones as zero.
    bool neg = body.front() == '-';
    auto e = body.find_first_of("eE");
    // The exponent's sign tells underflow from overflow: "1e400" gives infinity, "-1e-400" gives
    // -0.0.
    bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
    return tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc()) return std::nullopt;
  return d;
}

// "2.5x" gives 2.5; "N/A" fails parse_f64 and gives none.
std::optional<double> parse_speed(std::string_view value) {
  while (!value.empty() && value.back() == 'x') value.remove_suffix(1);
  return parse_f64(trim_unicode(value));
}

std::optional<std::uint64_t> parse_u64(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  // Checking digits first rejects "-", spaces and a second "+"; from_chars then rejects overflow,
  // e.g. 18446744073709551616 gives none.
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

void LogTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  // Oldest lines drop once more than kLines are held.
  lines_.push_back(std::move(line));
  while (lines_.size() > kLines) lines_.pop_front();
}

std::optional<std::string> LogTail::join() const {
  std::lock_guard lock(mutex_);
  if (lines_.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines_[i];
  }
  return out;
}

std::vector<std::string> LogTail::lines() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so callers iterate without holding it.
  return {lines_.begin(), lines_.end()};
}

namespace {

// Only s is lowercased, so word must be lowercase; callers keep at within s.
bool ieq_prefix(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  return true;
}

bool url_stop(char c) {
  auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || u == 0x7F;
}

// One RTMP address in a text: where it starts and ends, and the parts that are secret.
struct RtmpUrl {
  std::size_t begin = 0, end = 0;
  struct Range {
    std::size_t from, to;
  };
  std::vector<Range> secrets;  // absolute positions, in order, not overlapping
};

// Finds the next "rtmp…://" address at or after `from`.
std::optional<RtmpUrl> next_rtmp_url(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i + 7 <= s.size(); ++i) {
    if (!ieq_prefix(s, i, "rtmp")) continue;
    if (i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1]))) continue;
    std::size_t j = i + 4;
    while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
    if (!ieq_prefix(s, j, "://")) continue;
    RtmpUrl url;
    url.begin = i;
    std::size_t k = j + 3;
    std::size_t end = k;
    while (end < s.size() && !url_stop(s[end])) ++end;
    // Punctuation FFmpeg puts after an address ("<url>: Connection refused").
    while (end > k && std::string_view(":,;.)]").find(s[end - 1]) != std::string_view::npos) --end;
    url.end = end;
    std::size_t auth_end = k;
    while (auth_end < end && s[auth_end] != '/' && s[auth_end] != '?' && s[auth_end] != '#') ++auth_end;
    // The last '@' ends the user part; the password runs from the first colon to it and counts
    // only when not empty.
    auto at = s.substr(k, auth_end - k).rfind('@');
    if (at != std::string_view::npos) {
      auto colon = s.substr(k, at).find(':');
      if (colon != std::string_view::npos && colon + 1 < at) url.secrets.push_back({k + colon + 1, k + at});
    }
    std::size_t path_end = auth_end;
    while (path_end < end && s[path_end] != '?' && s[path_end] != '#') ++path_end;
    if (auth_end < path_end && s[auth_end] == '/') {
      auto slash = s.substr(auth_end + 1, path_end - auth_end - 1).find('/');
      if (slash != std::string_view::npos) {
        std::size_t key_from = auth_end + 1 + slash + 1;
        if (key_from < path_end) url.secrets.push_back({key_from, path_end});
      }
    }
    if (path_end < end && s[path_end] == '?') {
      std::size_t q_end = path_end + 1;
      while (q_end < end && s[q_end] != '#') ++q_end;
      if (q_end > path_end + 1) url.secrets.push_back({path_end + 1, q_end});
    }
    return url;
  }
  return std::nullopt;
}

}  // namespace

std::string mask_rtmp_urls(std::string_view text) {
  std::string out;
  std::size_t copied = 0, pos = 0;
  // Text between secrets is copied as is and each secret becomes kMasked; the search resumes after
  // the address.
  while (auto url = next_rtmp_url(text, pos)) {
    for (auto r : url->secrets) {
      out.append(text.substr(copied, r.from - copied));
      out.append(kMasked);
      copied = r.to;
    }
    pos = std::max(url->end, url->begin + 1);
  }
  out.append(text.substr(copied));
  return out;
}

StreamKeyMask::StreamKeyMask(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    std::size_t pos = 0;
    while (auto url = next_rtmp_url(a, pos)) {
      for (auto r : url->secrets) {
        std::string secret = a.substr(r.from, r.to - r.from);
        // Very short parts ("a") would mask ordinary words.
        if (secret.size() >= 4) secrets_.push_back(std::move(secret));
        // The last path part alone is what RTMP logs call the stream name.
        auto slash = secrets_.empty() ? std::string::npos : secrets_.back().rfind('/');
        if (slash != std::string::npos && secrets_.back().size() - slash - 1 >= 4)
          secrets_.push_back(secrets_.back().substr(slash + 1));
      }
      pos = std::max(url->end, url->begin + 1);
    }
  }
  // Longest first, so a longer secret is masked before any shorter one inside it could break it
  // up; unique then drops equal neighbours.
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& x, const auto& y) { return x.size() > y.size(); });
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::string StreamKeyMask::apply(std::string_view text) const {
  // Addresses are masked by structure first; the literal pass then catches keys printed apart from
  // any address.
  std::string out = mask_rtmp_urls(text);
  for (const auto& secret : secrets_) {
    std::size_t at = 0;
    while ((at = out.find(secret, at)) != std::string::npos) {
      out.replace(at, secret.size(), kMasked);
      at += std::char_traits<char>::length(kMasked);
    }
  }
  return out;
}

void read_stderr_lines(PipeReader& reader, const std::function<void(const StderrLine&)>& on_line) {
  LineSplitter splitter;
  std::array<std::uint8_t, 8192> buffer{};
  auto handle = [&](std::string_view raw) {
    // A line that isn't UTF-8 is read with replacement characters; reading goes on.
    StderrLine line = classify_line(decode_lossy(raw));
    if (line.kind != StderrLine::Kind::Skip) on_line(line);
  };
  for (;;) {
    auto n = reader.read(buffer);
    // A read error ends reading the same way as end of stream.
    if (!n || *n == 0) break;
    splitter.feed(std::span<const std::uint8_t>(buffer.data(), *n), handle);
  }
  // The last line without an end is still delivered before the pipe is closed.
  splitter.finish(handle);
  reader.close();
}

}  // namespace quorvel::ffmpeg
