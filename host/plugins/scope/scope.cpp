/*
 * Checks paths against glob patterns and resolves input paths to the place they actually reach.
 * glob_match splits the pattern and the path on '/'. match_from then walks the components, trying
 * "**" against every run of components, while component_match handles '*', '?' and backslash
 * escapes inside one component. resolve_path lets realpath resolve the longest existing prefix and
 * appends the rest by name. PathScope::check resolves first; admits then tests deny patterns
 * before allow patterns under a shared lock, while allow and deny add patterns under an exclusive
 * one.
 */
#include "scope.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "webhost/app.h"

namespace webhost::plugins {

namespace {

// Empty components are dropped, so "/a//b/" gives {"a","b"}. The loop runs until start passes the
// end, so a final component with no trailing slash is still included.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// One component against one pattern component; a backslash escapes the next character.
bool component_match(std::string_view p, std::string_view s) {
  // A component that starts with "." only matches a pattern that starts with a literal character.
  // So "*" and "?x" reject ".hidden", but ".*" matches it.
  if (!s.empty() && s[0] == '.' && !p.empty() && (p[0] == '*' || p[0] == '?')) return false;
  std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  // This is greedy matching with backtracking. star_p remembers the last '*', and on a mismatch
  // the star takes one more character and the pattern restarts just after it. For example, "a*c"
  // against "abbc" fails c against b twice, then matches.
  while (si < s.size()) {
    bool advanced = false;
    if (pi < p.size()) {
      char pc = p[pi];
      std::size_t step = 1;
      bool escaped = false;
      // An escaped character moves the pattern on by two and is compared literally, even '*' or
      // '?'. A lone trailing backslash is compared as a plain backslash.
      if (pc == '\\' && pi + 1 < p.size()) pc = p[pi + 1], step = 2, escaped = true;
      if (!escaped && pc == '*') {
        star_p = pi++;
        star_s = si;
        continue;
      }
      if ((!escaped && pc == '?') || pc == s[si]) {
        pi += step;
        ++si;
        advanced = true;
      }
    }
    if (advanced) continue;
    if (star_p == std::string_view::npos) return false;
    pi = star_p + 1;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool match_from(const std::vector<std::string_view>& p, std::size_t i, const std::vector<std::string_view>& s, std::size_t j) {
  while (i < p.size()) {
    // This branch does not apply the leading-dot rule, so "**" also crosses hidden components.
    if (p[i] == "**") {
      // Collapse runs of "**" and try every split.
      while (i + 1 < p.size() && p[i + 1] == "**") ++i;
      for (std::size_t k = j; k <= s.size(); ++k)
        if (match_from(p, i + 1, s, k)) return true;
      return false;
    }
    if (j >= s.size() || !component_match(p[i], s[j])) return false;
    ++i, ++j;
  }
  return j == s.size();
}

// If realpath fails, for example on a folder that doesn't exist yet, the path is returned
// unchanged.
std::filesystem::path real_or_same(const std::filesystem::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return p;
}

}  // namespace

std::string escape_glob(const std::string& literal) {
  std::string out;
  for (char c : literal) {
    // For example, "/tmp/a*b" becomes "/tmp/a\*b".
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> process_arguments() {
  // The kernel separates arguments with NULs, and each NUL ends one argument. A final NUL adds no
  // empty entry, but "a\0\0b\0" gives "a", "" and "b".
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view path) {
  return match_from(split(pattern), 0, split(path), 0);
}

bool wildcard_match(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  // Same backtracking as component_match, but without '?', escapes or the leading-dot rule. Here
  // '*' also crosses '/'.
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = pi++;
      star_s = si;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi, ++si;
    } else if (star_p != std::string_view::npos) {
      pi = star_p + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string expand_path_vars(const std::string& pattern, const std::filesystem::path& data_dir,
                             const std::filesystem::path& cache_dir) {
  auto expand = [&](const std::string& var, const std::filesystem::path& dir) -> std::optional<std::string> {
    // Only the whole variable followed by the end or "/" is replaced, so "$APPDATAX" stays as it
    // is. The folder is canonicalised and escaped so glob characters in its name match only
    // themselves.
    if (pattern == var || pattern.starts_with(var + "/"))
      return escape_glob(real_or_same(dir).string()) + pattern.substr(var.size());
    return std::nullopt;
  };
  if (auto e = expand("$APPDATA", data_dir)) return *e;
  if (auto e = expand("$APPCACHE", cache_dir)) return *e;
  return pattern;
}

Result<std::filesystem::path> resolve_path(const std::filesystem::path& input, bool follow_last) {
  namespace fs = std::filesystem;
  if (input.empty() || !input.is_absolute()) return fail("The path \"" + input.string() + "\" isn't an absolute path.");
  std::vector<std::string> comps;
  for (auto& c : split(input.native())) comps.emplace_back(c);
  std::string last;
  // The final name is set aside and appended after resolution, so a link in that position is not
  // followed. "." and ".." are never set aside, because they must be resolved.
  if (!follow_last && !comps.empty() && comps.back() != "." && comps.back() != "..") {
    last = comps.back();
    comps.pop_back();
  }
  // The longest prefix that exists, resolved by the kernel; the rest by name.
  fs::path base = "/";
  std::size_t k = comps.size();
  // Tries the whole path first, then ever shorter prefixes. ELOOP or ENAMETOOLONG stops the search
  // with an error. If no prefix exists, base stays "/" and k ends at 0.
  for (; k > 0; --k) {
    std::string prefix;
    for (std::size_t i = 0; i < k; ++i) prefix += "/" + comps[i];
    char buf[PATH_MAX];
    if (::realpath(prefix.c_str(), buf)) {
      base = buf;
      break;
    }
    if (errno == ELOOP || errno == ENAMETOOLONG) return fail("The path \"" + input.string() + "\" can't be resolved.");
  }
  // The remaining components don't exist, so they are normalised by name: "." is dropped, and ".."
  // removes one name but never climbs above "/". For example, with only /a existing, "/a/new/../f"
  // becomes "/a/f".
  for (std::size_t i = k; i < comps.size(); ++i) {
    if (comps[i] == ".") continue;
    if (comps[i] == "..") base = base.has_relative_path() ? base.parent_path() : base;
    else base /= comps[i];
  }
  if (!last.empty()) base /= last;
  return base;
}

PathScope::PathScope(std::vector<std::string> allow, std::vector<std::string> deny)
    : allow_(std::move(allow)), deny_(std::move(deny)) {}

void PathScope::allow(std::string pattern) {
  std::unique_lock lock(mutex_);
  allow_.push_back(std::move(pattern));
}

void PathScope::deny(std::string pattern) {
  std::unique_lock lock(mutex_);
  deny_.push_back(std::move(pattern));
}

Status PathScope::allow_file(const std::filesystem::path& path) {
  auto resolved = resolve_path(path);
  if (!resolved) return resolved.error();
  // The resolved path is escaped, so the new pattern matches exactly that file.
  allow(escape_glob(resolved->string()));
  return {};
}

bool PathScope::admits(const std::filesystem::path& resolved) const {
  std::shared_lock lock(mutex_);
  const std::string s = resolved.string();
  // Any matching deny pattern wins over every allow pattern. A path that no allow pattern matches
  // is refused.
  for (auto& d : deny_)
    if (glob_match(d, s)) return false;
  for (auto& a : allow_)
    if (glob_match(a, s)) return true;
  return false;
}

Result<std::filesystem::path> PathScope::check(const std::filesystem::path& path, bool follow_last) const {
  auto resolved = resolve_path(path, follow_last);
  if (!resolved) return resolved.error();
  // The message quotes the path as the caller gave it, not the resolved one.
  if (!admits(*resolved)) return fail(forbidden_path_message(path));
  return resolved;
}

std::vector<std::string> PathScope::allowed() const {
  std::shared_lock lock(mutex_);
  return allow_;
}

std::string forbidden_path_message(const std::filesystem::path& path) {
  return "Access to \"" + path.string() + "\" isn't allowed: it is outside the folders this app may use.";
}

// Only looks up existing state; it never creates an FsScope.
std::shared_ptr<FsScope> FsScope::of(App& app) { return app.state<FsScope>(); }

}  // namespace webhost::plugins
