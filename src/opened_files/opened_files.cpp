#include "opened_files/opened_files.h"

#include <algorithm>
#include <utility>

namespace quorvel::opened_files {

namespace {

// Value of one hex digit in either case; -1 marks any other character, so percent_decode leaves
// that '%' unchanged.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure both digits exist: "a%41" decodes to "aA", while a trailing "%4" or a
    // "%zz" is copied literally.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// ASCII letters only; bytes of 0x80 and above pass unchanged, so UTF-8 sequences survive lowering.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Dot segments are also recognised percent-encoded and in either case, so "%2E" counts as "."
// before any decoding.
bool is_dot(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }

bool is_dot_dot(std::string_view segment) {
  std::string s = ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

}  // namespace

// Strict UTF-8: lead bytes C0, C1 and F5 and up are refused, and the second-byte checks below
// refuse overlong forms (E0 below A0, F0 below 90), surrogates (ED above 9F) and code points past
// U+10FFFF (F4 above 8F). For example, "\xC3\xA9" passes and "\xED\xA0\x80" fails.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // A sequence cut off by the end of the text fails, like an invalid lead byte.
    if (len == 0 || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    if (len == 3 && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] > 0x9F))) return false;
    if (len == 4 && ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] > 0x8F))) return false;
    i += len;
  }
  return true;
}


std::optional<std::filesystem::path> file_url_path(std::string_view url) {
  constexpr std::string_view kPrefix = "file://";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  std::string rest(url.substr(kPrefix.size()));
  // Special-scheme URLs take a backslash for a slash; the query and fragment name no file.
  std::replace(rest.begin(), rest.end(), '\\', '/');
  rest = rest.substr(0, rest.find_first_of("?#"));

  std::size_t slash = rest.find('/');
  std::string host = ascii_lower(percent_decode(rest.substr(0, slash)));
  std::string_view path = slash == std::string::npos ? std::string_view("/") : std::string_view(rest).substr(slash);
  if (host.find_first_of(" <>^|%\"") != std::string::npos) return std::nullopt;
  // Only files on this machine: another host would be a network share, which a file URL
  // can't name on this system.
  if (!host.empty() && host != "localhost") return std::nullopt;

  std::vector<std::string> segments;
  // The path always starts with '/', so the first segment begins at index 1.
  std::size_t pos = 1;  // past the leading '/'
  for (;;) {
    std::size_t next = path.find('/', pos);
    std::string_view seg = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    bool last = next == std::string_view::npos;
    // ".." drops the previous segment but never climbs above the root. As the last segment it
    // leaves an empty one, so "/a/b/.." ends as segments [a, ""] and becomes "/a/".
    if (is_dot_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string decoded = percent_decode(seg);
      // A decoded "%2F" would add a path separator the URL didn't have, and a NUL can't pass to
      // system calls, so either refuses the URL.
      if (decoded.find('\0') != std::string::npos || decoded.find('/') != std::string::npos) return std::nullopt;
      segments.push_back(std::move(decoded));
    }
    if (last) break;
    pos = next + 1;
  }
  // Segments are joined by hand with '/', so an empty last segment keeps its trailing slash.
  std::filesystem::path out("/");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

// Looks only at the text after the last '/'. "/x/clip.MP4" gives "MP4", ".bashrc" and "." give
// nothing, and "a." gives an empty extension, which no accepted extension matches.
std::optional<std::string_view> path_extension(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string_view name(text);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // ".." has its dot at index 1, so it needs its own test to be refused.
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The view points into `path`, which the caller keeps.
  return std::string_view(text).substr(text.size() - name.size() + dot + 1);
}

// Comparison is case-insensitive: "MP4" matches "mp4".
bool accepted_extension(std::string_view extension) {
  std::string lower = ascii_lower(extension);
  return std::find(std::begin(kAcceptedExtensions), std::end(kAcceptedExtensions), lower) != std::end(kAcceptedExtensions);
}

std::optional<std::filesystem::path> accept_opened_file_arg(std::string_view arg, const std::filesystem::path& cwd) {
  std::filesystem::path path;
  if (arg.size() >= 7 && arg.starts_with("file://")) {
    auto p = file_url_path(arg);
    if (!p) return std::nullopt;
    path = std::move(*p);
  } else {
    if (arg.empty() || arg.find('\0') != std::string_view::npos) return std::nullopt;
    path = std::filesystem::path(std::string(arg));
  }
  auto extension = path_extension(path);
  // A non-UTF-8 extension is refused before it is compared.
  if (!extension || !valid_utf8(*extension) || !accepted_extension(*extension)) return std::nullopt;
  // A file URL always yields an absolute path, so only plain path arguments reach this branch.
  if (path.is_relative()) {
    // Relative to the launch that passed it; without that folder there is no telling which file it is.
    if (cwd.empty() || cwd.is_relative()) return std::nullopt;
    path = cwd / path;
  }
  std::error_code ec;
  // Follows links; the error_code overload turns a missing file or a permission error into false
  // instead of an exception.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::vector<std::filesystem::path> opened_file_args(std::span<const std::string> args, std::size_t skip,
                                                    const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> out;
  // When `skip` is at or past the end of the list, the result is empty.
  for (std::size_t i = skip; i < args.size(); ++i)
    if (auto p = accept_opened_file_arg(args[i], cwd)) out.push_back(std::move(*p));
  return out;
}

// Appends under the lock; duplicates are kept.
void OpenedFiles::push(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::string> OpenedFiles::take() {
  std::lock_guard lock(mutex_);
  // Swapping under the lock hands out each pushed path exactly once, even while another thread is
  // pushing.
  return std::exchange(paths_, {});
}

}  // namespace quorvel::opened_files
