// The one router and reply codec every road shares, the token table and the random source.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "page_tokens.h"
#include "router.h"
#include "test_app.h"
#include "webhost/secrets.h"

using namespace webhost;
using webhost::testing::TestApp;

namespace {

// is_app_page accepts the origin with or without a path, query and fragment. It rejects a longer
// host name, a port, another scheme and an empty address.
TEST(Router, OnePageCheckForEveryRoad) {
  struct Case {
    const char* address;
    bool ours;
  } cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html?x=1#y", true},
      {"app://localhost.example/", false},
      {"app://localhost:8080/", false},
      {"app://localhostx/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:5000/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page("app://localhost", c.address), c.ours) << c.address;
}

// Names without the "plugin:" prefix are application commands with an empty plugin. Either part of
// a plugin name may be empty, but a name with no "|" is rejected. An empty name parses as an empty
// application command.
TEST(Router, CommandNames) {
  struct Case {
    const char* name;
    bool ok;
    const char* plugin;
    const char* command;
  } cases[] = {
      {"free_space", true, "", "free_space"},
      {"plugin:fs|read", true, "fs", "read"},
      {"plugin:deep-link|get_current", true, "deep-link", "get_current"},
      {"plugin:|x", true, "", "x"},
      {"plugin:fs|", true, "fs", ""},
      {"plugin:fs", false, "", ""},
      {"", true, "", ""},
  };
  for (const auto& c : cases) {
    auto n = parse_command_name(c.name);
    ASSERT_EQ(n.has_value(), c.ok) << c.name;
    if (!n) continue;
    EXPECT_EQ(n->plugin, c.plugin) << c.name;
    EXPECT_EQ(n->command, c.command) << c.name;
  }
}

// Values and nulls encode as 200 JSON, errors as 400 with the error kind but the "json" name and
// type, and raw bytes as 200 octet-stream. Json objects come out with sorted keys, while
// OrderedJson keeps the order written. Invalid UTF-8 in a string value is replaced instead of
// failing the encode.
TEST(Router, OneEncodingOfReplies) {
  Reply bytes = Reply::raw({0, 1, 255});
  struct Case {
    Reply reply;
    int status;
    WireKind kind;
    std::string kind_name, content_type, body;
  } cases[] = {
      {Reply::value(Json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 3}}}}), 200, WireKind::Json, "json", "application/json",
       R"({"alpha":{"a":3,"b":2},"zeta":1})"},
      {Reply::value(OrderedJson{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 3}}}}), 200, WireKind::Json, "json",
       "application/json", R"({"zeta":1,"alpha":{"b":2,"a":3}})"},
      {Reply::null(), 200, WireKind::Json, "json", "application/json", "null"},
      {Reply::error("No."), 400, WireKind::Error, "json", "application/json", "\"No.\""},
      {Reply::error_value({{"kind", "none"}, {"message", "x"}}), 400, WireKind::Error, "json", "application/json",
       R"({"kind":"none","message":"x"})"},
      {Reply::value(std::string("bad \xff utf-8")), 200, WireKind::Json, "json", "application/json", "\"bad \xEF\xBF\xBD utf-8\""},
      {bytes, 200, WireKind::Bytes, "bytes", "application/octet-stream", std::string("\0\1\xff", 3)},
  };
  for (const auto& c : cases) {
    Encoded e = encode(c.reply);
    auto body = e.body();
    EXPECT_EQ(e.status, c.status) << c.body;
    EXPECT_EQ(e.kind, c.kind) << c.body;
    EXPECT_EQ(e.kind_name, c.kind_name) << c.body;
    EXPECT_EQ(e.content_type, c.content_type) << c.body;
    EXPECT_EQ(std::string(body.begin(), body.end()), c.body);
  }
  // Byte replies are not copied on their way out.
  EXPECT_EQ(encode(bytes).body().data(), bytes.bytes.data());
}

class Routing : public ::testing::Test {
 protected:
  // The fixture admits every command for "main", and "plugin:echo|open" for any window. The echo
  // plugin reflects what the router passed in, and "ping" is an application command open to any
  // window.
  void SetUp() override {
    auto config = std::make_shared<Config>();
    config->identifier = "org.example.router";
    config->capabilities.admits = [](const std::string& window, const std::string& command) {
      return window == "main" || command == "plugin:echo|open";
    };
    app = std::make_unique<TestApp>(config);
    Plugin echo("echo");
    // Echoes the call back: its window, whether the body was taken raw, the parsed args, the body
    // length and the content-type header.
    auto answer = [](App&, Call& call, Responder respond) {
      respond.ok({{"window", call.window}, {"raw", call.raw}, {"args", call.args}, {"n", call.body.size()},
                  {"type", call.header("content-type").value_or("")}});
    };
    echo.command("json", answer).command("open", answer).command("ordered", [](App&, Call&, Responder respond) {
      respond.ok({{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 3}}}, {"mid", Json::array({3, 1})}});
    });
    ASSERT_TRUE(app->add_plugin(std::move(echo)));
    app->set_app_commands(AppCommands().any_window({{"ping", [](App&, Call& call, Responder respond) {
      respond.ok({{"pong", call.window}});
    }}}));
  }
  Reply request(const std::string& window, const std::string& name, const std::string& body = "",
                std::map<std::string, std::string> headers = {}, const std::string& address = "app://localhost/index.html") {
    // Every call comes from page generation 1 of the given window, at the given address.
    return app->request(Caller{window, 1, address}, name, Bytes(body.begin(), body.end()), std::move(headers));
  }
  std::unique_ptr<TestApp> app;
};

// First the address must be an app page from a named window, then the name must parse. Then the
// body must be valid JSON unless its content type marks it raw, and then admission is checked. The
// plugin command is looked up only after admission, so an admitted but unknown one reports not
// found. An empty body gives an empty object, and JSON args come back with sorted keys ("13" is
// the length of {"b":1,"a":2}).
TEST_F(Routing, ChecksThePageTheNameTheArgumentsAndAdmissionInThatOrder) {
  struct Case {
    const char* what;
    std::string window, name, body, address;
    std::map<std::string, std::string> headers;
    OrderedJson answer;  // keys in the order the command writes them
    bool error;
  } cases[] = {
      {"a window that isn't ours", "", "ping", "", "app://localhost/", {}, kNotAppPage, true},
      {"a page of another origin", "main", "ping", "", "https://example.com/", {}, kNotAppPage, true},
      {"a malformed name", "main", "plugin:echo", "", "app://localhost/", {}, "Command plugin:echo not found", true},
      {"bad JSON", "main", "plugin:echo|json", "{", "app://localhost/", {}, "The command's arguments aren't valid JSON.", true},
      {"no arguments", "main", "plugin:echo|json", "", "app://localhost/", {},
       {{"window", "main"}, {"raw", false}, {"args", Json::object()}, {"n", 0}, {"type", ""}}, false},
      {"JSON arguments", "main", "plugin:echo|json", R"({"b":1,"a":2})", "app://localhost/", {},
       {{"window", "main"}, {"raw", false}, {"args", {{"a", 2}, {"b", 1}}}, {"n", 13}, {"type", ""}}, false},
      {"a raw body", "main", "plugin:echo|json", "{not json", "app://localhost/",
       {{"content-type", "application/octet-stream"}},
       {{"window", "main"}, {"raw", true}, {"args", Json::object()}, {"n", 9}, {"type", "application/octet-stream"}}, false},
      {"a plugin command the window isn't granted", "splash", "plugin:echo|json", "", "app://localhost/", {},
       "Command plugin:echo|json not allowed by ACL", true},
      {"a plugin command granted to every window", "splash", "plugin:echo|open", "", "app://localhost/", {},
       {{"window", "splash"}, {"raw", false}, {"args", Json::object()}, {"n", 0}, {"type", ""}}, false},
      {"an unknown plugin command, granted", "main", "plugin:echo|nope", "", "app://localhost/", {},
       "Command plugin:echo|nope not found", true},
      {"an application command from any window", "splash", "ping", "", "app://localhost/", {}, {{"pong", "splash"}}, false},
      {"an unknown application command", "splash", "pong", "", "app://localhost/", {}, "Command pong not found", true},
  };
  for (const auto& c : cases) {
    Reply r = request(c.window, c.name, c.body, c.headers, c.address);
    EXPECT_EQ(r.is_error(), c.error) << c.what;
    // An error's json holds its message string, so a case's string literal compares directly
    // against it.
    EXPECT_EQ(r.json, c.answer) << c.what;
  }
}

TEST_F(Routing, ACommandsReplyLeavesWithItsKeysInTheOrderWritten) {
  Reply r = request("main", "plugin:echo|ordered");
  ASSERT_FALSE(r.is_error()) << json_text(r.json);
  // The keys keep the order the command wrote them, nested ones and arrays included, unlike the
  // sorted output plain Json gets in OneEncodingOfReplies.
  EXPECT_EQ(encode(r).text, R"({"zeta":1,"alpha":{"b":2,"a":3},"mid":[3,1]})");
  // And an application command's, through the same codec.
  app->set_app_commands(AppCommands().any_window({{"status", [](App&, Call&, Responder respond) {
    respond.ok({{"type", "level"}, {"session", 2}, {"at", 0.5}});
  }}}));
  EXPECT_EQ(encode(request("splash", "status")).text, R"({"type":"level","session":2,"at":0.5})");
}

// Events and channel messages keep their keys in the order written. wait_channel waits until two
// messages reach channel 4. The sent texts may arrive in batches, so they are joined before the
// search.
TEST(Events, OrderedPayloadsReachThePageInTheOrderWritten) {
  TestApp app;
  app.emit_ordered("status", OrderedJson{{"type", "level"}, {"session", 2}, {"at", {{"z", 1}, {"a", 2}}}});
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].text, R"({"type":"level","session":2,"at":{"z":1,"a":2}})");
  Call call;
  call.command = "c";
  call.window = "main";
  call.args = {{"onEvent", TestApp::channel_arg(4)}};
  auto channel = Channel::from_arg(app, call, "onEvent");
  ASSERT_TRUE(channel);
  channel->send_ordered(OrderedJson{{"type", "partial"}, {"text", "hi"}});
  channel->send(Json{{"type", "final"}, {"text", "hi"}});
  ASSERT_TRUE(app.wait_channel(4, [](const std::vector<Json>& m) { return m.size() == 2; }));
  std::string all;
  for (auto& batch : app.channel_texts(4)) all += batch;
  EXPECT_NE(all.find(R"({"type":"partial","text":"hi"})"), std::string::npos) << all;
}

// A stand-in for getrandom(2) that plays a script of results.
struct Script {
  // Each step is a return value and the errno set with it; next indexes the step to play.
  std::vector<std::pair<ssize_t, int>> steps;  // (result, errno)
  std::size_t next = 0;
};
// A global, because scripted must be a plain function with the getrandom signature.
Script* script = nullptr;
ssize_t scripted(void* buffer, std::size_t length, unsigned int) {
  // at() throws once the script runs out, so an extra call fails the case instead of reading past
  // the end.
  auto [n, error] = script->steps.at(script->next++);
  // A positive result fills only as many bytes as it reports, each 0xab, so a full 32-byte token
  // prints as "ab" 64 times.
  if (n > 0) std::memset(buffer, 0xab, std::min<std::size_t>(length, static_cast<std::size_t>(n)));
  errno = error;
  return n;
}

// random_token retries after a short read or EINTR, and gives up on EIO, ENOSYS or a zero-byte
// read; 10 then 22 bytes make up the 32. The last check in each case shows that no step was
// skipped or added.
TEST(Secrets, TheRandomSourceRetriesOnlyWhatMayBeRetried) {
  struct Case {
    const char* what;
    std::vector<std::pair<ssize_t, int>> steps;
    bool ok;
  } cases[] = {
      {"one whole read", {{32, 0}}, true},
      {"short reads", {{10, 0}, {22, 0}}, true},
      {"an interruption", {{-1, EINTR}, {32, 0}}, true},
      {"a failure", {{-1, EIO}}, false},
      {"no source", {{-1, ENOSYS}}, false},
      {"nothing read", {{0, 0}}, false},
  };
  for (auto& c : cases) {
    Script s{c.steps};
    script = &s;
    auto token = random_token(scripted);
    EXPECT_EQ(token.ok(), c.ok) << c.what;
    std::string abs;
    for (int i = 0; i < 32; ++i) abs += "ab";
    if (token) EXPECT_EQ(*token, abs) << c.what;
    EXPECT_EQ(s.next, s.steps.size()) << c.what << ": every step taken, none more";
  }
  // With the real source a token is 64 characters, and two calls differ.
  auto real = random_token();
  ASSERT_TRUE(real);
  EXPECT_EQ(real->size(), 64u);
  EXPECT_NE(*real, *random_token());
}

// mint returns the same token for the same label and generation, and replaces it for a newer
// generation. revoke ends one label's token and leaves the others. An empty string is never found.
TEST(PageTokensTable, OneTokenPerPageLoad) {
  PageTokens tokens;
  auto first = tokens.mint("main", 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(*tokens.mint("main", 1), *first) << "asked again by the same page";
  auto other = tokens.mint("prompter", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(tokens.find(*first));
  EXPECT_EQ(tokens.find(*first)->label, "main");
  auto reloaded = tokens.mint("main", 2);
  ASSERT_TRUE(reloaded);
  EXPECT_FALSE(tokens.find(*first)) << "the old page's token ends with it";
  EXPECT_EQ(tokens.find(*reloaded)->generation, 2u);
  tokens.revoke("main");
  EXPECT_FALSE(tokens.find(*reloaded));
  EXPECT_TRUE(tokens.find(*other));
  EXPECT_FALSE(tokens.find(""));
}

// mint_ahead makes the next generation's token while the current one stays valid.
// revoke_before(label, 2) then ends the earlier generations, and mint for generation 2 returns the
// token made ahead.
TEST(PageTokensTable, TheNextPagesTokenIsMadeBeforeItLoadsWithoutEndingTheCurrentOne) {
  PageTokens tokens;
  std::string current = *tokens.mint("main", 1);
  std::string next = *tokens.mint_ahead("main", 2);
  EXPECT_NE(next, current);
  EXPECT_EQ(*tokens.mint_ahead("main", 2), next) << "asked again before the page loads";
  EXPECT_TRUE(tokens.find(current)) << "the current page keeps calling";
  EXPECT_EQ(*tokens.mint("main", 1), current);
  tokens.revoke_before("main", 2);  // page 2 loaded
  EXPECT_FALSE(tokens.find(current));
  ASSERT_TRUE(tokens.find(next));
  EXPECT_EQ(tokens.find(next)->generation, 2u);
  EXPECT_EQ(*tokens.mint("main", 2), next) << "the loaded page asks for the token it was given";
}

}  // namespace
