// Runs inside a private session bus (see run_with_keyring.sh): with an unlocked
// gnome-keyring, or, for NoSecretService, with nothing that answers for the Secret Service.
#include <glib.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

#include "test_app.h"
#include "stream_keys/commands.h"
#include "stream_keys/credentials.h"

namespace quorvel::stream_keys {
namespace {

using webhost::testing::TestApp;

// A status of -1 means the spawn failed or the child did not exit normally.
struct ToolResult {
  int status = -1;
  std::string out;
};

// Runs argv directly, searching PATH. It feeds `input` to the child's stdin, closes that pipe,
// reads stdout until end of file and then waits for the exit status.
ToolResult run_tool(std::vector<std::string> argv, const std::string& input = {}) {
  // No shell: ids hold spaces and other characters a shell would take apart.
  std::vector<char*> args;
  // The pointers go into `argv`, which is held by value for the whole call, so they stay valid
  // while the child is spawned.
  for (auto& a : argv) args.push_back(a.data());
  // The exec argument array must end with a null pointer.
  args.push_back(nullptr);
  GPid pid;
  gint in_fd = -1, out_fd = -1;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the child for our own waitpid. Stderr is not piped, so the tool's
  // error output goes to the test's stderr.
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                nullptr,
                                nullptr, &pid, &in_fd, &out_fd, nullptr, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // On spawn failure the default result, with status -1, is returned.
    return {};
  }
  if (!input.empty()) {
    EXPECT_EQ(write(in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  // Closed even when there is no input, so a tool that reads stdin sees end of file instead of
  // waiting.
  close(in_fd);
  ToolResult result;
  char buffer[4096];
  // Reads until end of file or a read error.
  for (ssize_t n; (n = read(out_fd, buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<size_t>(n));
  close(out_fd);
  int status = 0;
  // Waiting only after stdout is drained keeps a child that fills the pipe from blocking forever.
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  // A child killed by a signal reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// What the desktop's own tool finds under (service, account): the value, or absent.
std::optional<std::string> tool_lookup(std::string_view service, std::string_view account) {
  auto r = run_tool({"secret-tool", "lookup", "service", std::string(service), "account", std::string(account)});
  // Any nonzero exit is taken as "no such entry". On success the output is compared exactly as
  // printed.
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// A failed result is recorded as a test failure with its message, then treated as absent so the
// comparisons that follow still run.
std::optional<std::string> read_value(const KeyResult<Secret>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : std::nullopt;
}

TEST(Keyring, StreamKeysAreStoredReplacedAndDeleted) {
  // The space and the two-byte character must reach the keyring unchanged, since secret-tool is
  // queried with the same bytes.
  const std::string id = "YouTube main \xC3\xA9";
  EXPECT_EQ(read_value(stream_key_get(id)), std::nullopt);

  EXPECT_FALSE(stream_key_set(id, "live-key-1"));
  EXPECT_EQ(tool_lookup(kStreamKeyService, id), "live-key-1");
  EXPECT_EQ(read_value(stream_key_get(id)), "live-key-1");

  EXPECT_FALSE(stream_key_set(id, "live-key-2"));
  EXPECT_EQ(tool_lookup(kStreamKeyService, id), "live-key-2");
  EXPECT_EQ(read_value(stream_key_get(id)), "live-key-2");
  // If the second set had added an item beside the first, `search --all` would still list the old
  // key.
  auto search = run_tool({"secret-tool", "search", "--all", "service", std::string(kStreamKeyService), "account", id});
  EXPECT_EQ(search.out.find("live-key-1"), std::string::npos) << "the old key must be replaced, not kept beside";

  EXPECT_FALSE(stream_key_delete(id));
  EXPECT_EQ(tool_lookup(kStreamKeyService, id), std::nullopt);
  EXPECT_EQ(read_value(stream_key_get(id)), std::nullopt);

  // Deleting an id that was never stored is not an error.
  EXPECT_FALSE(stream_key_delete("never stored"));
}

// The session token is stored under kSessionService with the account "token". A stream key whose
// id is also "token" lives under kStreamKeyService and survives the token's deletion. A second
// token delete still succeeds.
TEST(Keyring, TheSessionTokenIsItsOwnEntry) {
  EXPECT_FALSE(stream_key_set("token", "a stream key named token"));
  EXPECT_FALSE(session_token_set("https://example.test tok-123"));
  EXPECT_EQ(tool_lookup(kSessionService, "token"), "https://example.test tok-123");
  EXPECT_EQ(tool_lookup(kStreamKeyService, "token"), "a stream key named token");
  EXPECT_EQ(read_value(session_token_get()), "https://example.test tok-123");

  EXPECT_FALSE(session_token_delete());
  EXPECT_EQ(tool_lookup(kSessionService, "token"), std::nullopt);
  EXPECT_EQ(read_value(session_token_get()), std::nullopt);
  EXPECT_EQ(tool_lookup(kStreamKeyService, "token"), "a stream key named token");
  EXPECT_FALSE(session_token_delete());
}

TEST(Keyring, AnEntryWrittenByAnotherProgramIsRead) {
  // `secret-tool store` reads the secret from stdin. The entry is found again by its service and
  // account attributes alone.
  auto r = run_tool({"secret-tool", "store", "--label=outside", "service", std::string(kStreamKeyService), "account",
                     "set elsewhere"},
                    "from outside");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(read_value(stream_key_get("set elsewhere")), "from outside");
}

TEST(Keyring, EmptyAndLongestIdsAndEmptyValues) {
  std::string longest;
  for (int i = 0; i < 100; ++i) longest += "\xC3\xA9";
  EXPECT_FALSE(stream_key_set(longest, ""));
  EXPECT_EQ(tool_lookup(kStreamKeyService, longest), "");
  // A fresh Credentials has an empty cache, so this value comes from the keyring itself.
  EXPECT_EQ(read_value(Credentials(make_secret_service_store()).read_secret(kStreamKeyService, longest)), "");
  // One byte past the 200-byte limit is refused.
  EXPECT_EQ(stream_key_set(longest + "x", "k"), (KeyError{"failed", "Not a destination id."}));
}

// Stores a canary value, then scans every regular file under HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR for its bytes.
TEST(Keyring, NothingIsWrittenInTheClear) {
  const std::string secret = "plain-text-canary-8c1f2e";
  EXPECT_FALSE(stream_key_set("canary", secret));
  EXPECT_FALSE(session_token_set("https://example.test " + secret));
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const char* root = std::getenv(var);
    ASSERT_NE(root, nullptr);
    std::error_code ec;
    // The error_code overloads mean an unreadable entry is skipped instead of throwing and ending
    // the scan.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::end(it);
         it.increment(ec)) {
      if (ec || !it->is_regular_file(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(secret), std::string::npos) << it->path();
    }
  }
}

// Through the host, set and delete answer JSON null, and get answers the string or null when
// nothing is stored.
TEST(Keyring, CommandsAnswerThroughTheHost) {
  TestApp app;
  app.set_app_commands(webhost::AppCommands().any_window(credential_commands()));
  auto set = app.call("", "stream_key_set", {{"id", "Twitch"}, {"key", "tw-key"}});
  EXPECT_FALSE(set.is_error()) << set.json.dump();
  EXPECT_TRUE(set.json.is_null());
  EXPECT_EQ(tool_lookup(kStreamKeyService, "Twitch"), "tw-key");
  EXPECT_EQ(app.call("", "stream_key_get", {{"id", "Twitch"}}).json, "tw-key");

  auto del = app.call("", "stream_key_delete", {{"id", "Twitch"}});
  EXPECT_FALSE(del.is_error());
  EXPECT_TRUE(del.json.is_null());
  EXPECT_EQ(tool_lookup(kStreamKeyService, "Twitch"), std::nullopt);
  auto get = app.call("", "stream_key_get", {{"id", "Twitch"}});
  EXPECT_FALSE(get.is_error());
  EXPECT_TRUE(get.json.is_null());

  EXPECT_TRUE(app.call("", "session_token_set", {{"token", "o t"}}).json.is_null());
  EXPECT_EQ(app.call("", "session_token_get", webhost::Json::object()).json, "o t");
  EXPECT_TRUE(app.call("", "session_token_delete", webhost::Json::object()).json.is_null());
  EXPECT_EQ(tool_lookup(kSessionService, "token"), std::nullopt);
}

// Run on its own: a locked keyring can't be unlocked again without a prompt.
TEST(LockedKeyring, EveryStoreCallAnswersLocked) {
  // Stored before the lock, so the later read targets an existing entry.
  ASSERT_FALSE(stream_key_set("before lock", "locked-canary-value"));
  GError* error = nullptr;
  // Locks the default collection through libsecret. A result of at least 1 means at least one
  // object was locked.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                             nullptr, &error);
  ASSERT_NE(login, nullptr);
  // A one-element list built from nullptr. Freeing the list does not release `login`, which is
  // unreffed on its own.
  GList* objects = g_list_append(nullptr, login);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(service);

  // A fresh cache, so every call reaches the store.
  Credentials fresh(make_secret_service_store());
  // Every error must be "locked", carry the prefix, and must not echo the stored value, which
  // contains "canary".
  auto expect_locked = [](const KeyError& e) {
    EXPECT_EQ(e.kind, "locked") << e.message;
    EXPECT_EQ(e.message.rfind("The keychain isn't available: ", 0), 0u) << e.message;
    EXPECT_EQ(e.message.find("canary"), std::string::npos);
  };
  auto read = fresh.read_secret(kStreamKeyService, "before lock");
  ASSERT_FALSE(read.ok());
  expect_locked(read.error());
  auto write = fresh.write_secret(kStreamKeyService, "after lock", std::string("new"));
  ASSERT_TRUE(write);
  expect_locked(*write);
  // Writing nullopt is a delete, and on a locked keyring it must come back as an error.
  auto remove = fresh.write_secret(kStreamKeyService, "before lock", std::nullopt);
  ASSERT_TRUE(remove) << "a locked entry must not be reported deleted";
  expect_locked(*remove);
}

// With nothing answering for the Secret Service, all six functions report "none". Get reports an
// error rather than an absent value.
TEST(NoSecretService, EveryBodyAnswersNone) {
  auto expect_none = [](const KeyError& e) {
    EXPECT_EQ(e.kind, "none") << e.message;
    EXPECT_EQ(e.message.rfind("The keychain isn't available: ", 0), 0u) << e.message;
  };
  auto get = stream_key_get("YouTube");
  ASSERT_FALSE(get.ok());
  expect_none(get.error());
  auto set = stream_key_set("YouTube", "k");
  ASSERT_TRUE(set);
  expect_none(*set);
  auto del = stream_key_delete("YouTube");
  ASSERT_TRUE(del);
  expect_none(*del);
  auto token = session_token_get();
  ASSERT_FALSE(token.ok());
  expect_none(token.error());
  auto token_set = session_token_set("t");
  ASSERT_TRUE(token_set);
  expect_none(*token_set);
  auto token_del = session_token_delete();
  ASSERT_TRUE(token_del);
  expect_none(*token_del);
}

}  // namespace
}  // namespace quorvel::stream_keys
