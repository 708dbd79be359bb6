/*
 * Tests the loopback file server on three levels: parsing of Range headers, choosing a media type
 * from a file's extension, and a live RawRoad that serves files only under a PathScope and only
 * under a page token. The fixture builds a temporary tree holding a patterned video of about 3
 * MiB, a dot-named file, a file outside the scope and a symlink that points to it. It then starts
 * the road and mints a token for window "main", page 1. Each test fetches URLs through a small
 * libcurl helper and checks the status, the body and the raw header text.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <glib.h>

#include "asset_protocol.h"
#include "byte_range.h"
#include "raw_road.h"

using namespace webhost;
using namespace webhost::plugins;
namespace fsys = std::filesystem;

namespace {

// Each case pairs a header and a file size with the kind and the inclusive range expected. A
// suffix counts back from the end, so "bytes=-100" of 1000 gives 900-999. An end past the file is
// clipped to size-1, and only the first of several ranges is kept. Reversed, malformed or non-byte
// headers fall back to the whole file, not an error. A start at or past the end, an empty suffix,
// or any range on an empty file is Unsatisfiable.
TEST(ByteRange, Requests) {
  struct Case {
    const char* header;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-99", 1000, RangeKind::Partial, 0, 99},
      {"bytes=500-", 1000, RangeKind::Partial, 500, 999},
      {"bytes=-100", 1000, RangeKind::Partial, 900, 999},
      {"bytes=-5000", 1000, RangeKind::Partial, 0, 999},
      {"bytes=900-5000", 1000, RangeKind::Partial, 900, 999},
      {"bytes=0-0, 5-9", 1000, RangeKind::Partial, 0, 0},
      {"bytes=1000-", 1000, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, RangeKind::Whole, 0, 999},
      {"bytes=x-", 1000, RangeKind::Whole, 0, 999},
      {"items=0-5", 1000, RangeKind::Whole, 0, 999},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
  };
  for (auto& c : cases) {
    auto a = parse_range(c.header, c.size);
    EXPECT_EQ(a.kind, c.kind) << c.header;
    // An Unsatisfiable result carries no range worth checking, so the zeros in those rows are
    // never compared.
    if (a.kind != RangeKind::Unsatisfiable) {
      EXPECT_EQ(a.range.first, c.first) << c.header;
      EXPECT_EQ(a.range.last, c.last) << c.header;
    }
  }
}

// status stays 0 when the transfer itself fails, so a test expecting an HTTP code fails instead of
// passing on a connection error. headers gathers the raw header lines as they arrive, and tests
// search them with find.
struct Response {
  long status = 0;
  std::string body;
  std::string headers;
};

// `method` goes with a body ("PUT" by default) or is "HEAD".
Response get(const std::string& url, const std::vector<std::string>& extra = {}, const std::string* put = nullptr,
             const char* method = nullptr) {
  Response r;
  CURL* c = curl_easy_init();
  // HEAD is requested through CURLOPT_NOBODY, so curl sends HEAD and does not wait for a body.
  if (method && std::string_view(method) == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // With a body, the method is PUT unless given. The explicit size keeps curl from measuring the
  // data with strlen. curl does not copy POSTFIELDS, so *put must outlive curl_easy_perform.
  if (put) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method ? method : "PUT");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, put->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(put->size()));
  }
  curl_slist* list = nullptr;
  // A header given here, such as Host or Range, replaces curl's own header of that name. The list
  // must live until the transfer ends, and it is freed afterwards.
  for (auto& h : extra) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  // The path is sent exactly as built, with no dot-segment normalisation by curl.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // The unary + turns the captureless lambda into a plain function pointer, which curl's variadic
  // setopt needs. Returning s*n tells curl that every byte was taken; any other count aborts the
  // transfer. The same callback fills both the body and the headers, each through its own data
  // pointer.
  auto append = +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  };
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  // The response code is read only after a successful transfer, so a failure leaves status at 0.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// Only the last extension counts, and case is ignored: "a.b.m4a" gives audio/mp4 and "cover.JPeG"
// gives image/jpeg. A name that is only an extension, has none, or has an unknown one gets
// application/octet-stream. Plain text carries an explicit UTF-8 charset.
TEST(MediaTypes, ByExtensionInAnyCase) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"talk take.mp4", "video/mp4"}, {"CLIP.WEBM", "video/webm"}, {"a.b.m4a", "audio/mp4"},
      {"cover.JPeG", "image/jpeg"},   {"x.vtt", "text/vtt"},       {"notes.txt", "text/plain; charset=utf-8"},
      {".mp4", "application/octet-stream"}, {"noext", "application/octet-stream"}, {"x.exe", "application/octet-stream"},
  };
  for (auto& c : cases) EXPECT_STREQ(media_type_for(c.name), c.type) << c.name;
}

// Media files ride the host's one loopback road, at an address holding the page's token.
class AssetServerTest : public ::testing::Test {
 protected:
  // The pid in the folder name keeps concurrent test processes apart, and remove_all clears what
  // an aborted run left behind. canonical makes root a fully resolved path, so every path the
  // tests build has no symlinked prefix.
  void SetUp() override {
    root = fsys::temp_directory_path() / ("asset-" + std::to_string(::getpid()));
    fsys::remove_all(root);
    fsys::create_directories(root / "data/library/.work");
    fsys::create_directories(root / "data/crash-reports");
    root = fsys::canonical(root);
    video = root / "data/library/talk take.mp4";
    // Byte i holds i*7 truncated to a char, so a slice taken from a wrong offset mostly fails to
    // match content.substr.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::ofstream(video, std::ios::binary) << data;
    content = data;
    // The crash report lies outside the scope. link.json sits inside the library but points at
    // that report, so the refusal test can check that a link does not carry access outside.
    std::ofstream(root / "data/library/.work/hidden.webm") << "hidden";
    std::ofstream(root / "data/crash-reports/r.json") << "{}";
    fsys::create_symlink(root / "data/crash-reports/r.json", root / "data/library/link.json");
    // Both patterns expand $APPDATA to root/data. The second one admits dot-named entries such as
    // .work/hidden.webm.
    auto scope = std::make_shared<PathScope>();
    for (auto* p : {"$APPDATA/library/**", "$APPDATA/library/**/.*"})
      scope->allow(expand_path_vars(p, root / "data", root / "cache"));
    // The command handler answers every command with the JSON string "command". Files are admitted
    // only through the scope built above.
    auto r = RawRoad::start(
        "app://localhost", tokens, [](RawRoad::Request, RawRoad::Answer answer) { answer(Reply::value("command")); },
        admit_files_in(scope));
    ASSERT_TRUE(r.ok()) << r.message();
    road = std::move(*r);
    // This token belongs to window "main", page 1. base_url and url_for embed it.
    token = *tokens.mint("main", 1);
  }
  void TearDown() override {
    // The server is stopped before its files are deleted.
    road.reset();
    fsys::remove_all(root);
  }
  std::string base_url() const { return road->asset_base(token); }
  std::string url_for(const std::string& path) const {
    // With no reserved characters allowed, the whole absolute path is escaped as one piece,
    // including its slashes and the space in "talk take.mp4", and is appended after the token's
    // base.
    gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string url = base_url() + escaped;
    g_free(escaped);
    return url;
  }
  fsys::path root, video;
  std::string content;
  PageTokens tokens;
  std::unique_ptr<RawRoad> road;
  std::string token;
};

// The fs/ addresses are not file handles on this road. Numbers too big for 64 bits, a small
// number, and a len query all answer 404, and a PUT with a body answers 405. The last request
// shows the server still answers after all of them.
TEST_F(AssetServerTest, ServesFilesOnlyAndNoNumberInARequestEndsIt) {
  // Open files' slices go by the commands; what looks like a handle is no file.
  for (const char* tail : {"fs/1?len=99999999999999999999", "fs/99999999999999999999?len=1", "fs/7?len=5", "fs/7"}) {
    Response r = get(base_url() + tail);
    EXPECT_EQ(r.status, 404) << tail;
  }
  std::string body(16, 'w');
  EXPECT_EQ(get(base_url() + "fs/7", {"Content-Type: application/octet-stream"}, &body).status, 405);
  // Still serving.
  EXPECT_EQ(get(url_for(video.string()), {"Range: bytes=0-3"}).status, 206);
}

TEST_F(AssetServerTest, ServesWholeFilesAndRanges) {
  // Asset addresses are plain HTTP on the IPv4 loopback.
  ASSERT_TRUE(base_url().starts_with("http://127.0.0.1:"));
  // A query string does not change which file is found, so the whole file comes back with 200.
  Response r = get(url_for(video.string()) + "?v=3");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, content);
  EXPECT_NE(r.headers.find("Content-Type: video/mp4"), std::string::npos) << r.headers;
  EXPECT_NE(r.headers.find("Accept-Ranges: bytes"), std::string::npos);
  // The allowed origin is the one passed to RawRoad::start.
  EXPECT_NE(r.headers.find("Access-Control-Allow-Origin: app://localhost"), std::string::npos);

  // Ranges are inclusive, so 1000000-1000099 is 100 bytes, and Content-Range reports
  // first-last/total.
  r = get(url_for(video.string()), {"Range: bytes=1000000-1000099"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, content.substr(1000000, 100));
  EXPECT_NE(r.headers.find("Content-Range: bytes 1000000-1000099/" + std::to_string(content.size())), std::string::npos)
      << r.headers;
  EXPECT_NE(r.headers.find("Content-Length: 100"), std::string::npos);

  r = get(url_for(video.string()), {"Range: bytes=2000000-"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, content.substr(2000000));

  r = get(url_for(video.string()), {"Range: bytes=-100"});  // the last 100 bytes
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, content.substr(content.size() - 100));

  r = get(url_for(video.string()), {"Range: bytes=99999999-"});
  EXPECT_EQ(r.status, 416);
  EXPECT_NE(r.headers.find("Content-Range: bytes */"), std::string::npos);

  r = get(url_for((root / "data/library/.work/hidden.webm").string()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hidden");
}

// Paths outside the scope answer 403: a direct path, a ".." path that leaves the library, a
// symlink pointing out, and a system file. A missing file and the library folder itself answer
// 404. A token that was never minted also answers 404, the same as a missing file.
TEST_F(AssetServerTest, RefusesWhatIsOutsideTheScopeOrWithoutTheToken) {
  std::string lib = (root / "data/library").string();
  struct Case {
    std::string url;
    long status;
  } cases[] = {
      {url_for((root / "data/crash-reports/r.json").string()), 403},
      {url_for(lib + "/../crash-reports/r.json"), 403},
      {url_for(lib + "/link.json"), 403},
      {url_for("/etc/passwd"), 403},
      {url_for(lib + "/missing.mp4"), 404},
      {url_for(lib), 404},
      {road->asset_base(std::string(64, '0')) + url_for(video.string()).substr(base_url().size()), 404},
  };
  for (auto& c : cases) {
    Response r = get(c.url);
    // libsoup itself answers 400 to some encoded escapes before the handler sees them.
    if (c.status == 403) EXPECT_TRUE(r.status == 403 || r.status == 400) << c.url << " " << r.status;
    else EXPECT_EQ(r.status, c.status) << c.url;
    // "{}" is the crash report's whole content, so finding it in any body would mean a refused
    // file leaked.
    EXPECT_EQ(r.body.find("{}"), std::string::npos);
  }
  // A page of another origin that resolves its own name to the loopback address.
  EXPECT_EQ(get(url_for(video.string()), {"Host: evil.example:80"}).status, 403);
}

// HEAD sends the same headers as GET with an empty body. Content-Length is 3145745 for the whole
// file and 10 for bytes=10-19.
TEST_F(AssetServerTest, HeadAnswersHeadersOnly) {
  Response r = get(url_for(video.string()), {}, nullptr, "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_NE(r.headers.find("Content-Length: " + std::to_string(content.size())), std::string::npos) << r.headers;
  EXPECT_NE(r.headers.find("Content-Type: video/mp4"), std::string::npos) << r.headers;
  r = get(url_for(video.string()), {"Range: bytes=10-19"}, nullptr, "HEAD");
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.body.empty());
  EXPECT_NE(r.headers.find("Content-Length: 10"), std::string::npos) << r.headers;
}

TEST_F(AssetServerTest, AFilesAddressLivesAsLongAsItsPageAndItsTokenCallsCommandsToo) {
  // status asks for the first byte of the video with the given token. 206 means the token is
  // accepted, and 404 means it is not.
  auto status = [&](const std::string& t) { return get(road->asset_base(t) + url_for(video.string()).substr(base_url().size()), {"Range: bytes=0-0"}).status; };
  // The next page's address is made before it loads; the current page keeps its own.
  std::string next = *tokens.mint_ahead("main", 2);
  EXPECT_EQ(status(token), 206);
  EXPECT_EQ(status(next), 206);
  tokens.revoke_before("main", 2);  // page 2 replaced page 1
  EXPECT_EQ(status(token), 404);
  EXPECT_EQ(status(next), 206);
  // One token per page, for its files and its commands alike.
  std::string empty = "{}";
  // The same page token, sent as X-Ipc-Token along with the app origin, admits a POST to a command
  // at road->base(). The handler's reply comes back as JSON text.
  Response call = get(road->base() + "ping", {"Origin: app://localhost", "X-Ipc-Token: " + next}, &empty, "POST");
  EXPECT_EQ(call.status, 200) << call.body;
  EXPECT_EQ(call.body, "\"command\"");
  tokens.revoke("main");  // the window closed
  EXPECT_EQ(status(next), 404);
}

}  // namespace
