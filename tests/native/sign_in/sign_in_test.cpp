/*
 * Checks the sign-in plugin where its sheet isn't offered. Both commands answer with the same
 * refusal once their arguments are read, and other names get the host's not-found reply. Setup
 * leaves SignIn state pointing at the app.
 */
#include "sign_in/sign_in.h"

#include <gtest/gtest.h>

#include "test_app.h"

namespace quorvel::sign_in {
namespace {

using webhost::testing::TestApp;

const webhost::Json kUnsupported = "The sign-in sheet is only in the iPhone and iPad app.";

TEST(SignIn, BothCommandsRefuseWithOneSentence) {
  TestApp app;
  ASSERT_TRUE(app.add_plugin(plugin()));
  auto start = app.call("sign-in", "start", {{"url", "https://example.test/login"}, {"scheme", "quorvel"}});
  auto apple = app.call("sign-in", "apple", webhost::Json::object());
  EXPECT_TRUE(start.is_error());
  EXPECT_EQ(start.json, kUnsupported);
  EXPECT_TRUE(apple.is_error());
  EXPECT_EQ(apple.json, kUnsupported);
  // Unknown names under the plugin are the host's to answer.
  EXPECT_EQ(app.call("sign-in", "other", webhost::Json::object()).json, webhost::not_found_message("plugin:sign-in|other"));
  // Pinning the byte length catches any change to the sentence.
  EXPECT_EQ(kUnsupported.get<std::string>().size(), 53u);
}

TEST(SignIn, StartReadsItsArgumentsFirst) {
  TestApp app;
  ASSERT_TRUE(app.add_plugin(plugin()));
  struct Case {
    webhost::Json args;
    const char* key;
  } cases[] = {
      {{{"url", "https://example.test"}}, "scheme"},
      {{{"scheme", "quorvel"}}, "url"},
      {webhost::Json::object(), "url"},
      {{{"url", 1}, {"scheme", "quorvel"}}, "url"},
      {{{"url", "https://example.test"}, {"scheme", nullptr}}, "scheme"},
  };
  // Each case expects the exact message that `args::string` gives for the same call. So `url` is
  // read before `scheme`, and a wrong type fails the same way as a missing key.
  for (auto& c : cases) {
    auto reply = app.call("sign-in", "start", c.args);
    ASSERT_TRUE(reply.is_error());
    webhost::Call call;
    call.plugin = "sign-in";
    call.command = "start";
    call.args = c.args;
    EXPECT_EQ(reply.json, webhost::args::string(call, c.key).message()) << c.args.dump();
  }
}

TEST(SignIn, SetupManagesTheState) {
  TestApp app;
  auto p = plugin();
  EXPECT_EQ(p.name(), "sign-in");
  ASSERT_TRUE(app.add_plugin(std::move(p)));
  auto state = app.state<SignIn>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->app, &app);
}

}  // namespace
}  // namespace quorvel::sign_in
