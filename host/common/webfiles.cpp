/*
 * Serves the host's built-in web files, which are stored Brotli-compressed in lookup tables. It
 * also builds the Content-Security-Policy text that goes with each HTML page. serve_web_file turns
 * a URL path into up to four candidate keys and opens the first one found through a WebFiles pair
 * of callbacks. For an HTML page with a policy, it swaps each nonce placeholder in the body for a
 * fresh random number. It then adds those nonces and the page's stored hashes to a copy of the
 * policy before serializing it into the header.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "webhost/secrets.h"
#include "webhost/webfiles.h"

namespace webhost {

// Decodes in 64 KiB output rounds for as long as the decoder asks for more room. Input that ends
// before the stream does gives nullopt, and so do bytes left over after the stream ends.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t buf[1 << 16];
  BrotliDecoderResult r;
  do {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// Gives the still-compressed bytes stored under key, or nullopt when the key is absent.
std::optional<std::span<const std::uint8_t>> WebFileTable::find_web_file(std::string_view key) const {
  auto slot = files.find(key);
  if (!slot) return std::nullopt;
  return value_at(files.self, *slot);
}

std::optional<std::string> WebFileTable::open_web_file(std::string_view key) const {
  auto v = find_web_file(key);
  if (!v) return std::nullopt;
  return brotli_decompress(*v);
}

// Global hashes come first and the page's own follow. A page with no entry gets only the global
// ones.
std::vector<PolicyHash> WebFileTable::policy_hashes(std::string_view page_key) const {
  std::vector<PolicyHash> out = global_hashes;
  if (auto slot = pages.find(page_key)) {
    auto more = page_hashes_at(pages.self, *slot);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Both callbacks capture this, so the returned WebFiles must not outlive the table.
WebFiles WebFileTable::as_web_files() const {
  return WebFiles{[this](std::string_view k) { return open_web_file(k); },
                  [this](std::string_view k) { return policy_hashes(k); }};
}

// Decodes only a '%' followed by two hex digits. Any other '%' is copied as is, so "%zz" stays
// "%zz" and "%41" becomes "A".
std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out.push_back(static_cast<char>(a * 16 + b));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Joins directives with "; " and puts a space before the sources; a directive with empty sources
// stands alone. For example, {default-src: 'self'}, {upgrade-insecure-requests: ""} gives
// "default-src 'self'; upgrade-insecure-requests".
std::string serialize_policy(const Policy& policy) {
  std::string out;
  for (const auto& [directive, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += directive;
    if (!sources.empty()) out += " " + sources;
  }
  return out;
}

// Matching is by suffix, case-sensitive, and the first table entry that fits wins. "x.JS" or a
// name with no listed extension falls back to application/octet-stream.
std::string content_type_for(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".webp", "image/webp"}, {".gif", "image/gif"}, {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}, {".onnx", "application/octet-stream"},
  };
  for (const auto& [ext, type] : table)
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

namespace {

// "/" joined components; backslash separates too; empty and "." components dropped.
std::string make_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  // Using <= rather than < lets the part after the last separator be taken. Example: "a\\./b//c"
  // gives "/a/b/c", and an empty path gives "".
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    i = j + 1;
  }
  return key;
}

// Nonces come from the kernel's random source like every secret of the host; without it
// no page is served with a guessable nonce.
std::uint64_t default_random64() {
  std::uint64_t v = 0;
  // Aborts rather than fall back to a weaker source.
  if (Status s = fill_random(&v, sizeof v); !s) std::abort();
  return v;
}

// Does nothing when adds is empty. Otherwise it appends 'self' if the directive lacks it and then
// each added source. A missing directive is created at the end of the policy. Example: script-src
// "'self' https:" plus 'nonce-5' gives "'self' https: 'nonce-5'".
void append_source(Policy& policy, const std::string& directive, const std::vector<std::string>& adds) {
  if (adds.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](auto& p) { return p.first == directive; });
  if (it == policy.end()) {
    policy.emplace_back(directive, "");
    it = policy.end() - 1;
  }
  auto has_self = [&] {
    std::string_view s = it->second;
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::size_t e = s.find(' ', pos);
      if (e == std::string_view::npos) e = s.size();
      if (s.substr(pos, e - pos) == "'self'") return true;
      pos = e + 1;
    }
    return false;
  };
  auto add = [&](const std::string& src) {
    if (!it->second.empty()) it->second += ' ';
    it->second += src;
  };
  if (!has_self()) add("'self'");
  for (const auto& a : adds) add(a);
}

// Each match gets its own value from with, and the value is recorded in made. Moving past the
// inserted value keeps it from being searched again.
std::size_t replace_all(std::string& s, std::string_view what, const std::function<std::string()>& with,
                        std::vector<std::string>& made) {
  std::size_t count = 0, pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    std::string v = with();
    made.push_back(v);
    s.replace(pos, what.size(), v);
    pos += v.size();
    ++count;
  }
  return count;
}

}  // namespace

HttpResponse serve_web_file(const WebFiles& files, const Policy* policy, std::string_view url_path,
                            const std::string& allow_origin, std::uint64_t (*random64)()) {
  // A null generator means the kernel-backed default.
  if (!random64) random64 = default_random64;
  std::string_view path = url_path.substr(0, url_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // Example: "/docs/?x=1" becomes "docs", so the candidates are /docs, /docs.html,
  // /docs/index.html and finally /index.html. Any unknown path therefore serves the root index
  // page. An empty path means index.html.
  std::string p = decoded.empty() ? std::string("index.html") : (decoded[0] == '/' ? decoded.substr(1) : decoded);

  const std::string candidates[] = {make_key(p), make_key(p + ".html"), make_key(p + "/index.html"), "/index.html"};
  HttpResponse res;
  for (const auto& key : candidates) {
    auto body = files.open(key);
    if (!body) continue;
    res.body = std::move(*body);
    res.headers.emplace_back("Content-Type", content_type_for(key));
    if (policy && key.size() >= 5 && key.ends_with(".html")) {
      // The caller's policy is shared, so nonces go into a copy made for each response.
      Policy pol = *policy;
      std::vector<std::string> script_nonces, style_nonces;
      auto nonce = [&] { return std::to_string(random64()); };
      replace_all(res.body, "__WEBHOST_SCRIPT_NONCE__", nonce, script_nonces);
      replace_all(res.body, "__WEBHOST_STYLE_NONCE__", nonce, style_nonces);
      std::vector<std::string> script_adds, style_adds;
      for (auto& n : script_nonces) script_adds.push_back("'nonce-" + n + "'");
      for (auto& n : style_nonces) style_adds.push_back("'nonce-" + n + "'");
      for (const auto& h : files.policy_hashes(key))
        (h.kind == PolicyHash::Kind::Script ? script_adds : style_adds).push_back(h.text);
      append_source(pol, "script-src", script_adds);
      append_source(pol, "style-src", style_adds);
      res.headers.emplace_back("Content-Security-Policy", serialize_policy(pol));
    }
    res.headers.emplace_back("Access-Control-Allow-Origin", allow_origin);
    return res;
  }
  // Reached only when even /index.html is absent.
  res.status = 500;
  res.body = "asset not found: " + make_key(p);
  res.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  res.headers.emplace_back("Access-Control-Allow-Origin", allow_origin);
  return res;
}

}  // namespace webhost
