/*
 * Checks destination id rules, how store errors become KeyError values and their JSON form, and
 * the Credentials cache that sits over a SecretStore. FakeStore keeps its map, call counters and a
 * one-shot failure in a State owned by each test, so a test can seed entries, arm a failure and
 * then count which calls reached the store. The cache tests read those counters to tell a cached
 * answer from a store lookup.
 */
#include "stream_keys/credentials.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace quorvel::stream_keys {
namespace {

// An in-memory store that counts its calls and fails on request.
class FakeStore final : public SecretStore {
 public:
  // The State lives outside the FakeStore so the test can still reach it after the store has been
  // moved into Credentials.
  struct State {
    // Keyed by the (service, account) pair, so one account name under two services is two entries.
    std::map<std::pair<std::string, std::string>, std::string> entries;
    // Each counter goes up before the armed failure is checked, so failed calls are counted too.
    int lookups = 0, stores = 0, removes = 0;
    // One-shot: the next lookup, store or remove returns this error and clears it.
    std::optional<StoreError> fail_next;
  };
  // Holds only a reference, so the State must outlive the store; the fixture declares `state`
  // first, so it is built before `credentials` and destroyed after it.
  explicit FakeStore(State& state) : s_(state) {}

  std::variant<Secret, StoreError> lookup(std::string_view service, std::string_view account) override {
    ++s_.lookups;
    if (auto f = take_failure()) return *f;
    auto it = s_.entries.find({std::string(service), std::string(account)});
    // A missing entry answers a default Secret, which the cache tests read back as no value.
    if (it == s_.entries.end()) return Secret{};
    return Secret{it->second};
  }
  std::optional<StoreError> store(std::string_view service, std::string_view account, std::string_view value) override {
    ++s_.stores;
    if (auto f = take_failure()) return f;
    // Overwrites any earlier value for the pair.
    s_.entries[{std::string(service), std::string(account)}] = std::string(value);
    return std::nullopt;
  }
  std::optional<StoreError> remove(std::string_view service, std::string_view account) override {
    ++s_.removes;
    if (auto f = take_failure()) return f;
    // Erasing an absent pair is a no-op and still reports success.
    s_.entries.erase({std::string(service), std::string(account)});
    return std::nullopt;
  }

 private:
  // `std::exchange` hands back the armed error and leaves nullopt behind, so each armed failure
  // fires on exactly one call.
  std::optional<StoreError> take_failure() { return std::exchange(s_.fail_next, std::nullopt); }
  State& s_;
};

// Every refused id must yield exactly this error, compared field for field.
const KeyError kNotAnId{"failed", "Not a destination id."};

// The length limit counts bytes, not characters. For example, 100 copies of a two-byte character
// make 200 bytes and pass, while 199 'x' plus one such character make 201 bytes and fail. C0
// controls, DEL, the C1 range, bytes that aren't UTF-8 and cut-off sequences are refused.
TEST(DestinationId, AcceptsAndRefusesByTheByteAndCharacterRules) {
  std::string two_byte_100;
  // 100 × 2 bytes = 200 bytes, exactly at the limit.
  for (int i = 0; i < 100; ++i) two_byte_100 += "\xC3\xA9";  // é
  struct Case {
    const char* what;
    std::string id;
    bool ok;
  } cases[] = {
      {"one character", "a", true},
      {"200 ASCII bytes", std::string(200, 'x'), true},
      {"200 bytes of two-byte characters", two_byte_100, true},
      {"spaces and punctuation", " My stream: YouTube (main) ", true},
      {"the word token", "token", true},
      {"U+00A0, just past the C1 controls", "a\xC2\xA0", true},
      {"emoji", "live \xF0\x9F\x8E\xA5", true},
      {"empty", "", false},
      {"201 ASCII bytes", std::string(201, 'x'), false},
      {"201 bytes ending in a two-byte character", std::string(199, 'x') + "\xC3\xA9", false},
      {"a tab", "a\tb", false},
      {"a newline", "a\n", false},
      {"a NUL byte", std::string("a\0b", 3), false},
      {"DEL", "a\x7F", false},
      {"U+0080", "a\xC2\x80", false},
      {"U+009F", "\xC2\x9F", false},
      {"bytes that aren't UTF-8", "a\xFF", false},
      {"a cut-off sequence", "a\xC3", false},
  };
  for (const auto& c : cases) {
    auto refused = check_destination_id(c.id);
    if (c.ok) {
      EXPECT_FALSE(refused.has_value()) << c.what;
    } else {
      // ASSERT stops here, so `*refused` is never read from an empty optional.
      ASSERT_TRUE(refused.has_value()) << c.what;
      EXPECT_EQ(*refused, kNotAnId) << c.what;
    }
  }
}

// A Platform error whose description contains one of the missing-service phrases becomes "none",
// and any other Platform error becomes "failed". AccessRefused is always "locked", even when it
// carries such a phrase, and Other is "failed" even with one.
TEST(StoreErrors, KindsFollowTheStoreAndTheMissingServicePhrases) {
  struct Case {
    StoreError::Kind kind;
    const char* description;
    const char* expected_kind;
  } cases[] = {
      {StoreError::Kind::Platform, "The name org.freedesktop.secrets was not provided by any .service files", "none"},
      {StoreError::Kind::Platform, "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: gone", "none"},
      {StoreError::Kind::Platform, "no secret service provider or dbus session found", "none"},
      {StoreError::Kind::Platform, "cannot reach the bus (DBUS_SESSION_BUS_ADDRESS): no such file", "none"},
      {StoreError::Kind::Platform, "The connection is closed", "failed"},
      {StoreError::Kind::Platform, "serviceunknown", "failed"},  // the phrases are case-sensitive
      {StoreError::Kind::AccessRefused, "Cannot create an item in a locked collection", "locked"},
      {StoreError::Kind::AccessRefused, "ServiceUnknown", "locked"},
      {StoreError::Kind::Other, "org.freedesktop.secrets said no", "failed"},
  };
  for (const auto& c : cases) {
    auto error = key_error_from_store(StoreError{c.kind, c.description});
    EXPECT_EQ(error.kind, c.expected_kind) << c.description;
    // Whatever the kind, the message is the fixed prefix followed by the store's description
    // unchanged.
    EXPECT_EQ(error.message, std::string("The keychain isn't available: ") + c.description);
  }
}

TEST(StoreErrors, SentAsKindThenMessage) {
  // The comparison is on the dumped string, so the key order kind-then-message is part of what is
  // checked.
  EXPECT_EQ(to_json(KeyError{"locked", "x"}).dump(), R"({"kind":"locked","message":"x"})");
}

// Each TEST_F gets a fresh fixture, so every counter starts at zero and the cache starts empty.
class CacheTest : public ::testing::Test {
 protected:
  FakeStore::State state;
  // The FakeStore is owned by Credentials from here on, while the test keeps `state`.
  Credentials credentials{std::make_unique<FakeStore>(state)};
};

// Absence is cached as well: three reads make one lookup.
TEST_F(CacheTest, AnAbsentEntryIsAskedForOnce) {
  for (int i = 0; i < 3; ++i) {
    auto read = credentials.read_secret(kStreamKeyService, "yt");
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().has_value());
  }
  EXPECT_EQ(state.lookups, 1);
}

TEST_F(CacheTest, AWriteIsReadBackWithoutTheStore) {
  // A successful write also fills the cache, so the following read answers without any lookup.
  EXPECT_FALSE(credentials.write_secret(kStreamKeyService, "yt", std::string("k1")));
  auto read = credentials.read_secret(kStreamKeyService, "yt");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), std::optional<std::string>("k1"));
  EXPECT_EQ(state.lookups, 0);

  // Writing nullopt deletes: the store gets one remove, and the cache then answers absent, again
  // without a lookup.
  EXPECT_FALSE(credentials.write_secret(kStreamKeyService, "yt", std::nullopt));
  read = credentials.read_secret(kStreamKeyService, "yt");
  EXPECT_FALSE(read.value().has_value());
  EXPECT_EQ(state.lookups, 0);
  EXPECT_EQ(state.removes, 1);
}

// An empty string is stored as a value, not taken as a delete.
TEST_F(CacheTest, AnEmptyValueIsStoredAsGiven) {
  EXPECT_FALSE(credentials.write_secret(kSessionService, kSessionAccount, std::string()));
  // `at` throws if the key is missing, so this also confirms that kSessionAccount is "token".
  EXPECT_EQ(state.entries.at({std::string(kSessionService), "token"}), "");
  EXPECT_EQ(credentials.read_secret(kSessionService, kSessionAccount).value(), std::optional<std::string>(""));
}

TEST_F(CacheTest, AFailedWriteDropsTheEntrySoTheNextReadAsks) {
  // Seeded straight into the map, bypassing the cache, so the first read has to look it up.
  state.entries[{std::string(kStreamKeyService), "yt"}] = "old";
  ASSERT_EQ(credentials.read_secret(kStreamKeyService, "yt").value(), std::optional<std::string>("old"));
  ASSERT_EQ(state.lookups, 1);

  // Armed after the read, so it is the store call made by the write that fails.
  state.fail_next = StoreError{StoreError::Kind::AccessRefused, "Cannot create an item in a locked collection"};
  auto failed = credentials.write_secret(kStreamKeyService, "yt", std::string("new"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind, "locked");
  // `rfind(prefix, 0) == 0` checks that the message starts with the prefix.
  EXPECT_EQ(failed->message.rfind("The keychain isn't available: ", 0), 0u);

  // After the failed write the cache has dropped the entry: the read goes back to the store, which
  // still holds "old", because the store never took "new".
  EXPECT_EQ(credentials.read_secret(kStreamKeyService, "yt").value(), std::optional<std::string>("old"));
  EXPECT_EQ(state.lookups, 2);
}

TEST_F(CacheTest, AFailedReadCachesNothing) {
  // A Platform error with this phrase maps to "none".
  state.fail_next = StoreError{StoreError::Kind::Platform, "ServiceUnknown"};
  auto failed = credentials.read_secret(kStreamKeyService, "yt");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, "none");
  // The failure was consumed by the first call, so this read succeeds. The count of 2 shows that
  // the failed read left nothing cached.
  EXPECT_TRUE(credentials.read_secret(kStreamKeyService, "yt").ok());
  EXPECT_EQ(state.lookups, 2);
}

// Refused ids come back as kNotAnId from read, write and delete, with the counters proving the
// store was never called.
TEST_F(CacheTest, ARefusedIdTouchesNothing) {
  std::string too_long(201, 'x');
  EXPECT_EQ(credentials.read_secret(kStreamKeyService, too_long).error(), kNotAnId);
  EXPECT_EQ(credentials.write_secret(kStreamKeyService, too_long, std::string("k")), kNotAnId);
  EXPECT_EQ(credentials.write_secret(kStreamKeyService, "", std::nullopt), kNotAnId);
  EXPECT_EQ(state.lookups + state.stores + state.removes, 0);
}

TEST_F(CacheTest, TheSameAccountUnderTwoServicesIsTwoEntries) {
  // The same account, "token", under both services.
  EXPECT_FALSE(credentials.write_secret(kStreamKeyService, "token", std::string("stream key")));
  EXPECT_FALSE(credentials.write_secret(kSessionService, kSessionAccount, std::string("https://x tok")));
  EXPECT_EQ(credentials.read_secret(kStreamKeyService, "token").value(), std::optional<std::string>("stream key"));
  EXPECT_EQ(credentials.read_secret(kSessionService, "token").value(), std::optional<std::string>("https://x tok"));
  EXPECT_EQ(state.entries.size(), 2u);
}

// Eight threads share two ids. Each thread runs 200 steps and writes on every third step (67
// writes). After the joins, the cache's answer for each id must equal what the store holds.
TEST_F(CacheTest, ConcurrentCallsEndInAConsistentState) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      // Even threads use "dest 0" and odd threads use "dest 1", so four threads contend for each
      // entry.
      std::string id = "dest " + std::to_string(t % 2);
      for (int i = 0; i < 200; ++i) {
        // Step 0 is a write, so both ids exist in the map before the final `at` lookups.
        if (i % 3 == 0) (void)credentials.write_secret(kStreamKeyService, id, std::to_string(i));
        else (void)credentials.read_secret(kStreamKeyService, id);
      }
    });
  for (auto& t : threads) t.join();
  for (const char* id : {"dest 0", "dest 1"})
    EXPECT_EQ(credentials.read_secret(kStreamKeyService, id).value(), state.entries.at({std::string(kStreamKeyService), id}));
}

}  // namespace
}  // namespace quorvel::stream_keys
