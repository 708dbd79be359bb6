/*
 * Drives the loopback HTTP road with libcurl the way the app's page would, then unit-tests the two
 * judging functions behind it. RawRoadTest starts a road for the app origin with a PageTokens
 * table and a handler that answers from a detached thread. Requests carry a token minted for
 * window "main" in SetUp. request() gathers the status, body and raw header lines, and the tests
 * check CORS headers, status codes and echoed fields. judge_raw_request and judge_asset_request
 * are then fed request facts directly, with no network.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "raw_road.h"

using namespace webhost;

namespace {

struct Response {
  long status = 0;
  std::string body;
  std::string headers;
  // Header lines are matched whole with their CRLF, so a header line with a longer value doesn't
  // count as a match.
  bool has_header(const std::string& line) const { return headers.find(line + "\r\n") != std::string::npos; }
};

// One blocking libcurl transfer with a custom method. The status stays 0 if the transfer fails, so
// a network failure shows up as a wrong status.
Response request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                 const std::string& body = "") {
  Response r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  }
  // An empty "Expect:" header stops libcurl from sending "Expect: 100-continue" with large POST
  // bodies and waiting for the interim reply.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // A captureless lambda made into a plain function pointer with unary +, since libcurl takes a C
  // callback. It appends each chunk to the string given as user data and reports every byte taken.
  auto append = +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  };
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  // The same callback gathers the raw header lines, CRLF included, into r.headers.
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

constexpr const char* kOrigin = "Origin: app://localhost";

class RawRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler stands in for the host: it answers from a worker thread with what it got.
    auto r = RawRoad::start("app://localhost", tokens, [](RawRoad::Request req, RawRoad::Answer answer) {
      std::thread([req = std::move(req), answer] {
        if (req.command == "bytes") return answer(Reply::raw(req.body));
        if (req.command == "fail") return answer(Reply::error("No."));
        Json headers = req.headers;
        answer(Reply::value({{"window", req.caller.label}, {"command", req.command}, {"size", req.body.size()},
                             {"headers", headers}}));
      }).detach();
    });
    ASSERT_TRUE(r.ok()) << r.message();
    road = std::move(*r);
    token = *tokens.mint("main", 1);
  }
  Response post(const std::string& cmd, std::vector<std::string> headers, const std::string& body = "") {
    return request("POST", road->base() + cmd, headers, body);
  }
  PageTokens tokens;
  std::unique_ptr<RawRoad> road;
  std::string token;
};

TEST_F(RawRoadTest, CarriesBodiesToTheTokensWindowAndBytesBack) {
  std::string body(256 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13);
  // The command name is percent-encoded in the path; the handler sees it decoded as
  // "plugin:fs|write".
  auto r = post("plugin%3Afs%7Cwrite", {kOrigin, "X-Ipc-Token: " + token, "X-Fs-Rid: 4",
                                        "Content-Type: application/octet-stream"}, body);
  ASSERT_EQ(r.status, 200) << r.body;
  Json v = Json::parse(r.body);
  EXPECT_EQ(v["window"], "main");
  EXPECT_EQ(v["command"], "plugin:fs|write");
  EXPECT_EQ(v["size"], body.size());
  EXPECT_EQ(v["headers"]["x-fs-rid"], "4");
  EXPECT_FALSE(v["headers"].contains("x-ipc-token")) << "the token stays with the road";
  EXPECT_TRUE(r.has_header("Access-Control-Allow-Origin: app://localhost"));
  EXPECT_TRUE(r.has_header("X-Ipc-Kind: json"));

  auto b = post("bytes", {kOrigin, "X-Ipc-Token: " + token}, body);
  ASSERT_EQ(b.status, 200);
  EXPECT_TRUE(b.has_header("X-Ipc-Kind: bytes"));
  EXPECT_EQ(b.body, body);

  auto f = post("fail", {kOrigin, "X-Ipc-Token: " + token});
  // An error reply maps to status 400, with its JSON-quoted message as the body.
  EXPECT_EQ(f.status, 400);
  EXPECT_EQ(f.body, "\"No.\"");
}

TEST_F(RawRoadTest, RefusesRequestsWithoutTheRightTokenOriginOrHost) {
  // Minting generation 2 for "prompter" replaces this generation-1 token, and revoking "second"
  // ends its token.
  std::string stale = *tokens.mint("prompter", 1);
  ASSERT_TRUE(tokens.mint("prompter", 2));  // the prompter loaded a new page
  std::string closed = *tokens.mint("second", 1);
  tokens.revoke("second");  // its window closed
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::string> headers;
    bool readable;  // the app's page may read the refusal
  } cases[] = {
      {"no token", "POST", {kOrigin}, true},
      {"wrong token", "POST", {kOrigin, "X-Ipc-Token: " + std::string(64, 'a')}, true},
      {"token of a replaced page", "POST", {kOrigin, "X-Ipc-Token: " + stale}, true},
      {"token of a closed window", "POST", {kOrigin, "X-Ipc-Token: " + closed}, true},
      {"foreign origin", "POST", {"Origin: http://example.com", "X-Ipc-Token: " + token}, false},
      {"no origin", "POST", {"X-Ipc-Token: " + token}, false},
      {"another host name", "POST", {kOrigin, "X-Ipc-Token: " + token, "Host: localhost"}, true},
      {"GET", "GET", {kOrigin, "X-Ipc-Token: " + token}, true},
      {"foreign preflight", "OPTIONS", {"Origin: http://example.com", "Access-Control-Request-Method: POST"}, false},
  };
  // Every case is refused with 403 and none carries the command's answer.
  // Access-Control-Allow-Origin is sent only when the Origin was the app's, so with a foreign or
  // missing origin the page can't read the refusal.
  for (auto& c : cases) {
    auto r = request(c.method, road->base() + "ping", c.headers, "{}");
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_EQ(r.body.find("pong"), std::string::npos) << c.what;
    EXPECT_EQ(r.has_header("Access-Control-Allow-Origin: app://localhost"), c.readable) << c.what;
  }
}

TEST_F(RawRoadTest, AnswersPreflightsOfTheAppOrigin) {
  // A preflight from the app origin gets 204, with POST and the requested headers echoed as
  // allowed.
  auto r = request("OPTIONS", road->base() + "plugin%3Afs%7Cwrite",
                   {kOrigin, "Access-Control-Request-Method: POST",
                    "Access-Control-Request-Headers: content-type,x-fs-rid,x-ipc-token"});
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.has_header("Access-Control-Allow-Origin: app://localhost"));
  EXPECT_TRUE(r.has_header("Access-Control-Allow-Methods: POST"));
  EXPECT_TRUE(r.has_header("Access-Control-Allow-Headers: content-type,x-fs-rid,x-ipc-token"));
}

TEST(RawRoadJudge, OnlyLoopbackPeersOfTheAppWithALiveToken) {
  PageTokens tokens;
  std::string t = *tokens.mint("main", 3);
  // Minting again with the same label and generation returns the same token.
  EXPECT_EQ(*tokens.mint("main", 3), t) << "one page keeps one token";
  const std::string host = "127.0.0.1:5000", origin = "app://localhost";
  struct Case {
    const char* what;
    RawRequestFacts facts;
    RawVerdict verdict;
  } cases[] = {
      {"a call", {"POST", "127.0.0.1", host, origin, t}, RawVerdict::Call},
      {"a preflight", {"OPTIONS", "127.0.0.1", host, origin, ""}, RawVerdict::Preflight},
      {"another peer", {"POST", "10.0.0.2", host, origin, t}, RawVerdict::Refuse},
      {"an IPv6 peer", {"POST", "::1", host, origin, t}, RawVerdict::Refuse},
      {"a preflight from another peer", {"OPTIONS", "10.0.0.2", host, origin, ""}, RawVerdict::Refuse},
      {"a rebinding host name", {"POST", "127.0.0.1", "evil.example:5000", origin, t}, RawVerdict::Refuse},
      {"a token one character short", {"POST", "127.0.0.1", host, origin, t.substr(1)}, RawVerdict::Refuse},
      {"a page of another origin", {"POST", "127.0.0.1", host, "null", t}, RawVerdict::Refuse},
  };
  for (auto& c : cases) {
    auto j = judge_raw_request(c.facts, host, origin, tokens);
    EXPECT_EQ(j.verdict, c.verdict) << c.what;
    if (c.verdict == RawVerdict::Call) EXPECT_EQ(j.caller->label, "main");
  }
  ASSERT_TRUE(tokens.mint("main", 4));
  // Minting generation 4 for "main" ends generation 3's token, so the same facts are now refused.
  EXPECT_EQ(judge_raw_request({"POST", "127.0.0.1", host, origin, t}, host, origin, tokens).verdict, RawVerdict::Refuse)
      << "a new page load ends the old token";
}

// The rest of the path is a token, "/", then a percent-encoded absolute file path; "%2F" and "%20"
// decode to give "/data/library/a b.mp4". Each refusal carries a status: 403 for the wrong peer or
// host and 405 for PUT. A missing or unknown token, or a path that is empty, relative or holds an
// encoded NUL, gets 404.
TEST(AssetJudge, OnlyLoopbackPeersWithALivePagesTokenAndAnAbsolutePath) {
  PageTokens tokens;
  std::string t = *tokens.mint("main", 1);
  const std::string host = "127.0.0.1:5000";
  const std::string file = t + "/%2Fdata%2Flibrary%2Fa%20b.mp4";
  using V = AssetJudgement::Verdict;
  struct Case {
    const char* what;
    std::string method, remote, host, rest;
    V verdict;
    int status;
  } cases[] = {
      {"a file", "GET", "127.0.0.1", host, file, V::Serve, 0},
      {"its headers", "HEAD", "127.0.0.1", host, file, V::Serve, 0},
      {"a preflight", "OPTIONS", "127.0.0.1", host, "", V::Preflight, 0},
      {"another peer", "GET", "10.0.0.2", host, file, V::Refuse, 403},
      {"a rebinding host name", "GET", "127.0.0.1", "evil.example:5000", file, V::Refuse, 403},
      {"no token", "GET", "127.0.0.1", host, "/%2Fa.mp4", V::Refuse, 404},
      {"no path", "GET", "127.0.0.1", host, t, V::Refuse, 404},
      {"an unknown token", "GET", "127.0.0.1", host, std::string(64, 'a') + "/%2Fa.mp4", V::Refuse, 404},
      {"a write", "PUT", "127.0.0.1", host, file, V::Refuse, 405},
      {"a relative path", "GET", "127.0.0.1", host, t + "/fs%2F1", V::Refuse, 404},
      {"a NUL in the path", "GET", "127.0.0.1", host, t + "/%2Fa%00.mp4", V::Refuse, 404},
      {"an empty path", "GET", "127.0.0.1", host, t + "/", V::Refuse, 404},
  };
  for (auto& c : cases) {
    auto j = judge_asset_request(c.method, c.remote, c.host, c.rest, host, tokens);
    EXPECT_EQ(j.verdict, c.verdict) << c.what;
    if (c.verdict == V::Refuse) EXPECT_EQ(j.status, c.status) << c.what;
    if (c.verdict == V::Serve) {
      EXPECT_EQ(j.path, "/data/library/a b.mp4") << c.what;
      // head is set only for HEAD requests.
      EXPECT_EQ(j.head, c.method == "HEAD") << c.what;
      EXPECT_EQ(j.caller->label, "main") << c.what;
    }
  }
}

}  // namespace
