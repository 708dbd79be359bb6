/*
 * Reads one HTTP Range header value into a byte range over a file of known size, and picks a media
 * content type from a file name's extension. parse_range falls back to the whole file whenever a
 * part can't be read. It keeps Unsatisfiable for a well-formed range that starts past the end or
 * asks for no bytes.
 */
#include "byte_range.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace webhost {

namespace {

// Only spaces and tabs are stripped; other whitespace stays and makes number() fail.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12x" stops ptr short, and a sign or an overflowing value sets
  // ec.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
  // For size 0 the range is {0,0} rather than wrapping size-1 below zero.
  RangeAnswer whole{RangeKind::Whole, {0, size ? size - 1 : 0}};
  header = trim(header);
  if (!header.starts_with("bytes=")) return whole;
  std::string_view spec = header.substr(6);
  // Only the first range of a list is answered: "bytes=0-9, 20-29" becomes "0-9".
  spec = trim(spec.substr(0, spec.find(',')));
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  auto a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  RangeAnswer out{RangeKind::Partial, {}};
  if (a.empty()) {  // the last n bytes
    auto n = number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    // A suffix longer than the file gives all of it: with size 100, "-30" gives 70-99 and "-500"
    // gives 0-99.
    out.range = {*n >= size ? 0 : size - *n, size - 1};
    return out;
  }
  auto first = number(a);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = number(b);
    // A reversed range such as "9-5" counts as unreadable, so the whole file is sent.
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {RangeKind::Unsatisfiable, {}};
  // With size 100, both "90-200" and "90-" give 90-99.
  out.range = {*first, last ? std::min(*last, size - 1) : size - 1};
  return out;
}

const char* media_type_for(std::string_view name) {
  static const std::pair<std::string_view, const char*> kTypes[] = {
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},    {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
      {"webm", "video/webm"}, {"mp3", "audio/mpeg"},   {"m4a", "audio/mp4"},       {"wav", "audio/wav"},
      {"aac", "audio/aac"},   {"ogg", "audio/ogg"},    {"oga", "audio/ogg"},       {"opus", "audio/ogg"},
      {"flac", "audio/flac"}, {"png", "image/png"},    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"webp", "image/webp"},  {"avif", "image/avif"},     {"bmp", "image/bmp"},
      {"tif", "image/tiff"},  {"tiff", "image/tiff"},  {"svg", "image/svg+xml"},   {"vtt", "text/vtt"},
      {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"}, {"ts", "video/mp2t"},
  };
  auto dot = name.rfind('.');
  // A name with no dot, or whose only dot is the first character like ".mp4", has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lowered through unsigned char so "CLIP.MP4" matches "mp4".
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace webhost
