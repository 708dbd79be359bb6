// The stored web files: the compiled-in table of the app and the serving rules of the app scheme.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host_config.h"
#include "webhost/webfiles.h"

// The single compiled-in table that the WebFileTable and Brotli tests read; they only look things
// up in it and never change it.
const webhost::WebFileTable& quorvel_web_files();

namespace {

using webhost::HttpResponse;
using webhost::Policy;
using webhost::PolicyHash;
using webhost::WebFiles;

// Answers the value of the first header whose name matches exactly, case included, or an empty
// string when none does, so an expected "" also means the header is absent.
std::string header(const HttpResponse& r, const std::string& name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

TEST(WebFileTable, EveryStoredKeyFindsItselfAndOpens) {
  const auto& t = quorvel_web_files();
  // More than two files, so the slot walk below does not pass on a trivial table.
  ASSERT_GT(t.files.size, 2u);
  // Reads each slot's own key straight from storage and looks it up again; the lookup must land on
  // that same slot, so two keys that resolve to one slot would show here with the key printed, and
  // every stored key must also open.
  for (std::uint32_t slot = 0; slot < t.files.size; ++slot) {
    std::string key(t.files.key_at(t.files.self, slot));
    auto found = t.files.find(key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(*found, slot) << key;
    EXPECT_TRUE(t.open_web_file(key)) << key;
  }
  // Keys that aren't stored land on some slot whose key differs: absent, not another file.
  for (const char* missing : {"/nope.js", "/index.htm", "index.html", "/INDEX.HTML", ""}) EXPECT_FALSE(t.files.find(missing)) << missing;
}

TEST(WebFileTable, StoredFilesAreTheBuildOutputByteForByte) {
  const auto& t = quorvel_web_files();
  std::size_t files = 0, scripts = 0;
  // Walks the build folder WEB_DIST; only regular files count, and each must be stored with
  // exactly the bytes on disk.
  for (auto& e : std::filesystem::recursive_directory_iterator(WEB_DIST)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Builds the key as the path below WEB_DIST with forward slashes and one leading slash, e.g.
    // assets/app.js under WEB_DIST becomes "/assets/app.js".
    std::string key = "/" + std::filesystem::relative(e.path(), WEB_DIST).generic_string();
    if (key.ends_with(".js") || key.ends_with(".mjs")) ++scripts;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto stored = t.open_web_file(key);
    ASSERT_TRUE(stored) << key;
    EXPECT_EQ(*stored, ss.str()) << key;
  }
  // Equal counts, together with every build file found above, mean the table holds the build
  // output and nothing besides.
  EXPECT_EQ(files, t.files.size);
  // One script hash per script file, and the pages' inline scripts on top for each page.
  EXPECT_EQ(t.global_hashes.size(), scripts);
  // Each global hash must be a quoted policy source of the form 'sha256-...=', ready to be placed
  // in a directive.
  for (auto& h : t.global_hashes) {
    EXPECT_TRUE(h.text.starts_with("'sha256-") && h.text.ends_with("='")) << h.text;
  }
  EXPECT_TRUE(std::is_sorted(t.global_hashes.begin(), t.global_hashes.end(),
                             [](const PolicyHash& a, const PolicyHash& b) { return a.text < b.text; }));
  // Splash must carry exactly one hash per script file, while index may carry more.
  EXPECT_GE(t.policy_hashes("/index.html").size(), scripts);
  EXPECT_EQ(t.policy_hashes("/splash.html").size(), scripts);
}

// A small table of files by key, as the serving rules see it.
struct Files {
  // Key to body; a key missing here makes the lookup answer nullopt.
  std::map<std::string, std::string> files;
  // Extra hashes per page key, appended after the global one.
  std::map<std::string, std::vector<PolicyHash>> pages;
  // Both lambdas capture this, so the Files must outlive the WebFiles it returns; each test keeps
  // f alive while it uses the view.
  WebFiles view() const {
    return WebFiles{[this](std::string_view k) -> std::optional<std::string> {
                      auto it = files.find(std::string(k));
                      if (it == files.end()) return std::nullopt;
                      return it->second;
                    },
                    [this](std::string_view k) {
                      // Every key starts with the global 'sha256-g', page or not, which is why
                      // splash's policy carries it without an entry in pages.
                      std::vector<PolicyHash> out{{PolicyHash::Kind::Script, "'sha256-g'"}};
                      auto it = pages.find(std::string(k));
                      if (it != pages.end()) out.insert(out.end(), it->second.begin(), it->second.end());
                      return out;
                    }};
  }
};

// Every directive here already holds 'self', so the expected headers below show only the sources
// added after it.
const Policy kPolicy = {{"default-src", "'self'"}, {"script-src", "'self' 'wasm-unsafe-eval'"}, {"style-src", "'self' 'unsafe-inline'"}};
// Nonce source that always answers 4, giving fixed expectations: the placeholder becomes "4" and
// script-src gains 'nonce-4'.
std::uint64_t four() { return 4; }

TEST(ServeWebFile, PathsFindTheirFiles) {
  Files f;
  f.files = {{"/index.html", "INDEX"}, {"/splash.html", "SPLASH"}, {"/assets/app.js", "JS"}, {"/a/index.html", "A"},
             {"/x.y.txt", "DOTS"}};
  f.pages["/index.html"] = {{PolicyHash::Kind::Script, "'sha256-i'"}};
  // Each path must reach a stored file: the empty path, a query, a fragment, %2E, a backslash, a
  // doubled slash, "." and a leading ".." are all handled; /splash finds /splash.html, /a finds
  // /a/index.html, and paths with no file such as /j/... or /app-sign-in get the index page.
  const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"/", "INDEX"},          {"", "INDEX"},       {"/index.html/", "INDEX"}, {"/assets/app.js?v=1#top", "JS"},
      {"/j/abcdefghijklmnop", "INDEX"}, {"/app-sign-in", "INDEX"}, {"/splash", "SPLASH"}, {"/a", "A"},
      {"/x%2Ey.txt", "DOTS"},  {"/assets\\app.js", "JS"}, {"//assets/./app.js", "JS"}, {"/../index.html", "INDEX"},
  };
  auto files = f.view();
  for (auto& c : cases) {
    HttpResponse r = webhost::serve_web_file(files, &kPolicy, c.path, "app://localhost", four);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // The origin passed in is echoed in Access-Control-Allow-Origin on every successful answer.
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << c.path;
  }
}

TEST(ServeWebFile, OnlyPagesGetThePolicyWithTheirHashes) {
  Files f;
  f.files = {{"/index.html", "<script>__WEBHOST_SCRIPT_NONCE__</script>"}, {"/splash.html", "S"}, {"/app.js", "J"}};
  f.pages["/index.html"] = {{PolicyHash::Kind::Script, "'sha256-i'"}, {PolicyHash::Kind::Style, "'sha256-s'"}};
  auto files = f.view();
  // /j/room has no file, so the index is served and the nonce placeholder in its body is replaced
  // by the 4 from four().
  HttpResponse index = webhost::serve_web_file(files, &kPolicy, "/j/room", "app://localhost", four);
  EXPECT_EQ(index.body, "<script>4</script>");
  // Expected order in script-src: the policy's own sources, the nonce, the global hash, then the
  // page's script hash; the page's style hash lands in style-src only.
  EXPECT_EQ(header(index, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'nonce-4' 'sha256-g' 'sha256-i'; "
            "style-src 'self' 'unsafe-inline' 'sha256-s'");
  // Splash has no entry in pages and no nonce in its script-src, so only the global hash is added.
  HttpResponse splash = webhost::serve_web_file(files, &kPolicy, "/splash", "app://localhost", four);
  EXPECT_EQ(header(splash, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-g'; style-src 'self' 'unsafe-inline'");
  HttpResponse js = webhost::serve_web_file(files, &kPolicy, "/app.js", "app://localhost", four);
  // A script gets no policy header, only its content type.
  EXPECT_EQ(header(js, "Content-Security-Policy"), "");
  EXPECT_EQ(header(js, "Content-Type"), "text/javascript; charset=utf-8");
  // A directive without 'self' gets it before the added sources.
  Policy bare = {{"script-src", "'wasm-unsafe-eval'"}};
  HttpResponse b = webhost::serve_web_file(files, &bare, "/splash.html", "app://localhost", four);
  EXPECT_EQ(header(b, "Content-Security-Policy"), "script-src 'wasm-unsafe-eval' 'self' 'sha256-g'");
}

// Neither the path nor /index.html is stored, so the fallback has nothing to serve; the 500 must
// still carry the origin header.
TEST(ServeWebFile, AMissingIndexAnswers500WithTheOrigin) {
  Files f;
  f.files = {{"/app.js", "J"}};
  HttpResponse r = webhost::serve_web_file(f.view(), &kPolicy, "/nothing", "app://localhost", four);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");
}

TEST(Brotli, DamagedStreamsCountAsAbsent) {
  const auto& t = quorvel_web_files();
  auto packed = t.find_web_file("/index.html");
  ASSERT_TRUE(packed);
  // Keeps the first half of the stored compressed index page; a truncated stream must decode to
  // nothing rather than to a partial page.
  std::vector<std::uint8_t> cut(packed->begin(), packed->begin() + packed->size() / 2);
  EXPECT_FALSE(webhost::brotli_decompress(cut));
  std::vector<std::uint8_t> junk(packed->begin(), packed->end());
  // One zero byte after a complete stream must also be refused.
  junk.push_back(0);
  EXPECT_FALSE(webhost::brotli_decompress(junk));
  // The intact stream still decodes, so the failures above come from the damage alone.
  EXPECT_TRUE(webhost::brotli_decompress(*packed));
}

TEST(HostPolicy, PagesMayPostToTheLoopbackRoadButOpenNoPlainSockets) {
  auto directive = [](const Policy& p, const std::string& name) {
    for (auto& [k, v] : p)
      if (k == name) return " " + v + " ";
    return std::string();
  };
  // The loopback HTTP and app origins are expected in both modes; the localhost socket and HTTP
  // sources only in development.
  for (bool development : {false, true}) {
    std::string connect = directive(quorvel::content_security_policy(development), "connect-src");
    EXPECT_NE(connect.find(" http://127.0.0.1:* "), std::string::npos) << connect;
    EXPECT_NE(connect.find(" app://localhost "), std::string::npos) << connect;
    EXPECT_EQ(connect.find(" ws://localhost:* ") != std::string::npos, development) << connect;
    EXPECT_EQ(connect.find(" http://localhost:* ") != std::string::npos, development) << connect;
    EXPECT_EQ(connect.find(" ws: "), std::string::npos) << connect;
  }
}

TEST(HostPolicy, OnlyALoopbackServiceOriginIsTakenAndOnlyItsSocketIsAdded) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080", true},     {"http://127.0.0.1:1", true},       {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1:65536", false},   {"http://127.0.0.1:0", false},      {"http://127.0.0.1:080", false},
      {"http://127.0.0.1:", false},        {"http://127.0.0.1", false},        {"http://127.0.0.1:80/", false},
      {"http://127.0.0.1:80 *", false},    {"http://127.0.0.1:80';x", false},  {"https://127.0.0.1:443", false},
      {"http://localhost:8080", false},    {"http://127.0.0.10:80", false},    {"http://evil.example:80", false},
      {"", false},
  };
  for (auto [text, taken] : cases) EXPECT_EQ(quorvel::loopback_service_origin(text).has_value(), taken) << text;

  Policy policy = quorvel::admit_service_origin(quorvel::content_security_policy(false), "http://127.0.0.1:4321");
  Policy plain = quorvel::content_security_policy(false);
  // Same size: no directive is added.
  ASSERT_EQ(policy.size(), plain.size());
  for (std::size_t i = 0; i < policy.size(); ++i) {
    if (policy[i].first == "connect-src")
      EXPECT_EQ(policy[i].second, plain[i].second + " ws://127.0.0.1:4321");
    else
      EXPECT_EQ(policy[i], plain[i]);
  }
}

}  // namespace
