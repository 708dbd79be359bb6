// With no session bus to reach, every credential command answers "none" at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_app.h"
#include "stream_keys/commands.h"
#include "stream_keys/credentials.h"

namespace quorvel::stream_keys {
namespace {

namespace fs = std::filesystem;
using webhost::testing::TestApp;

// Passed in as a key or token, and must never show up in an error, a reply or a file.
constexpr const char* kCanary = "nobus-canary-secret";

class NoBus : public ::testing::Test {
 protected:
  // HOME and each XDG directory point into a per-process temp root, so any file the code writes
  // ends up under `root_`, where expect_no_files finds it. DISPLAY and WAYLAND_DISPLAY are
  // removed.
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("keys-nobus-" + std::to_string(getpid()));
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      fs::create_directories(root_ / var);
      // Owner-only permissions, 0700.
      fs::permissions(root_ / var, fs::perms::owner_all);
      setenv(var, (root_ / var).c_str(), 1);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  // Runs before each test and restores a bus address naming a socket path that is never created,
  // which undoes the unsetenv in NoAddressAndNoDisplayIsNoKeychainToo.
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-such-bus").string()).c_str(), 1); }

  static void expect_none(const KeyError& e) {
    EXPECT_EQ(e.kind, "none") << e.message;
    EXPECT_EQ(e.message.rfind("The keychain isn't available: ", 0), 0u) << e.message;
    EXPECT_EQ(e.message.find(kCanary), std::string::npos);
  }
  // Only regular files count. The directories made by SetUpTestSuite are expected to be there.
  static void expect_no_files() {
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was written";
  }
  // `inline` lets the static path be defined here, shared by every test in the suite.
  static inline fs::path root_;
};

void route_credential_commands(TestApp& app) {
  app.set_app_commands(webhost::AppCommands().any_window(credential_commands()));
}

// Every free function answers "none", and not one file is left behind.
TEST_F(NoBus, EveryBodyAnswersNoKeychain) {
  auto get = stream_key_get("YouTube");
  ASSERT_FALSE(get.ok());
  expect_none(get.error());
  auto set = stream_key_set("YouTube", kCanary);
  ASSERT_TRUE(set);
  expect_none(*set);
  auto del = stream_key_delete("YouTube");
  ASSERT_TRUE(del);
  expect_none(*del);
  auto token = session_token_get();
  ASSERT_FALSE(token.ok());
  expect_none(token.error());
  auto token_set = session_token_set(std::string("https://example.test ") + kCanary);
  ASSERT_TRUE(token_set);
  expect_none(*token_set);
  auto token_del = session_token_delete();
  ASSERT_TRUE(token_del);
  expect_none(*token_del);
  expect_no_files();
}

TEST_F(NoBus, NoAddressAndNoDisplayIsNoKeychainToo) {
  // The address is gone, and DISPLAY and WAYLAND_DISPLAY were already cleared in SetUpTestSuite.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto get = stream_key_get("fresh id");
  ASSERT_FALSE(get.ok());
  expect_none(get.error());
  expect_no_files();
}

// Every command's error reply is a JSON object of exactly two keys, with "kind" first and set to
// "none", and its text never contains the canary.
TEST_F(NoBus, CommandsAnswerTheKeyErrorObject) {
  TestApp app;
  route_credential_commands(app);
  struct Case {
    const char* name;
    webhost::Json args;
  } cases[] = {
      {"stream_key_get", {{"id", "a"}}},
      {"stream_key_set", {{"id", "a"}, {"key", kCanary}}},
      {"stream_key_delete", {{"id", "a"}}},
      {"session_token_get", webhost::Json::object()},
      {"session_token_set", {{"token", kCanary}}},
      {"session_token_delete", webhost::Json::object()},
  };
  for (auto& c : cases) {
    auto reply = app.call("", c.name, c.args);
    ASSERT_TRUE(reply.is_error()) << c.name;
    ASSERT_TRUE(reply.json.is_object()) << c.name << ": " << reply.json.dump();
    EXPECT_EQ(reply.json.size(), 2u);
    EXPECT_EQ(reply.json.begin().key(), "kind");
    EXPECT_EQ(reply.json["kind"], "none") << c.name;
    EXPECT_EQ(reply.json.dump().find(kCanary), std::string::npos);
  }
  // Exactly six commands are registered, the same six as the table.
  EXPECT_EQ(credential_commands().size(), 6u);
  expect_no_files();
}

// Argument errors and refused ids are answered before the store is asked; with no store
// reachable, an answer that isn't "none" shows the store was never asked.
TEST_F(NoBus, ArgumentErrorsAndBadIdsNeverReachTheStore) {
  TestApp app;
  route_credential_commands(app);
  struct Case {
    const char* name;
    webhost::Json args;
    const char* names_key;  // empty: a refused id
  } cases[] = {
      {"stream_key_get", webhost::Json::object(), "id"},
      {"stream_key_get", {{"id", 5}}, "id"},
      {"stream_key_set", {{"id", "a"}}, "key"},
      {"stream_key_set", {{"key", "k"}}, "id"},
      {"stream_key_delete", {{"id", nullptr}}, "id"},
      {"session_token_set", {{"token", false}}, "token"},
      {"stream_key_get", {{"id", std::string(201, 'a')}}, ""},
      {"stream_key_set", {{"id", ""}, {"key", "k"}}, ""},
      {"stream_key_delete", {{"id", "tab\there"}}, ""},
      {"stream_key_get", {{"id", "c1 \xC2\x85"}}, ""},
  };
  for (auto& c : cases) {
    auto reply = app.call("", c.name, c.args);
    ASSERT_TRUE(reply.is_error()) << c.name << " " << c.args.dump();
    // A non-empty `names_key` marks an argument error, and an empty one marks a refused id.
    if (*c.names_key) {
      ASSERT_TRUE(reply.json.is_string()) << reply.json.dump();
      webhost::Call call;
      call.command = c.name;
      call.args = c.args;
      // The expected text is built by webhost::args::string for the same call and key, so the test
      // follows whatever wording that function uses.
      EXPECT_EQ(reply.json.get<std::string>(), webhost::args::string(call, c.names_key).message());
    } else {
      // A refused id answers the KeyError object, not a string.
      EXPECT_EQ(reply.json, (webhost::Json{{"kind", "failed"}, {"message", "Not a destination id."}}));
    }
  }
}

}  // namespace
}  // namespace quorvel::stream_keys
