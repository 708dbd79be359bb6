// Stream keys and the session token in the operating system's credential store.
//
// The host never interprets these secrets: it stores the text it is given and hands it
// back. Every store call runs under one process-wide lock through a cache of the last
// known state of each entry, so repeated reads don't reach the store again. All calls
// here block; run them off the event-loop thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace quorvel::stream_keys {

inline constexpr std::string_view kStreamKeyService = "com.quorvelworks.quorvel.stream-key";
inline constexpr std::string_view kSessionService = "com.quorvelworks.quorvel.session";
inline constexpr std::string_view kSessionAccount = "token";

// What the page receives when a credential command fails: {kind, message}.
struct KeyError {
  std::string kind;  // "none", "locked", "failed" or "unsupported"
  std::string message;
  bool operator==(const KeyError&) const = default;
};

inline constexpr std::string_view kKindNone = "none";
inline constexpr std::string_view kKindLocked = "locked";
inline constexpr std::string_view kKindFailed = "failed";
inline constexpr std::string_view kKindUnsupported = "unsupported";

// Members in this order: kind, message.
nlohmann::ordered_json to_json(const KeyError& error);

// A value or a KeyError.
template <class T>
class KeyResult {
 public:
  KeyResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  KeyResult(KeyError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  const KeyError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, KeyError> v_;
};

using Secret = std::optional<std::string>;  // absent: no such entry
using KeyStatus = std::optional<KeyError>;  // empty: success

// How a store failed, as the credential store itself tells it.
struct StoreError {
  enum class Kind {
    Platform,       // the store's platform layer failed (no service, no bus, ...)
    AccessRefused,  // locked, or the unlock request was declined
    Other,
  };
  Kind kind = Kind::Other;
  std::string description;  // the store's own full description; never holds a secret
};

// One credential store; entries are (service, account) pairs holding a text.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::variant<Secret, StoreError> lookup(std::string_view service, std::string_view account) = 0;
  // Replaces any earlier value.
  virtual std::optional<StoreError> store(std::string_view service, std::string_view account, std::string_view value) = 0;
  // A missing entry is no error.
  virtual std::optional<StoreError> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service (libsecret) on the session bus.
std::unique_ptr<SecretStore> make_secret_service_store();

// 1 to 200 bytes, none of them a control character (below 32, or 127 to 159).
KeyStatus check_destination_id(std::string_view account);
bool mentions_missing_secret_service(std::string_view text);
KeyError key_error_from_store(const StoreError& error);

// The cache and the lock in front of one store.
class Credentials {
 public:
  explicit Credentials(std::unique_ptr<SecretStore> store) : store_(std::move(store)) {}

  KeyResult<Secret> read_secret(std::string_view service, std::string_view account);
  // A value stores it; absent deletes the entry.
  KeyStatus write_secret(std::string_view service, std::string_view account, const Secret& value);

 private:
  std::mutex mutex_;  // guards the cache and every store call
  std::map<std::pair<std::string, std::string>, Secret, std::less<>> cache_;
  std::unique_ptr<SecretStore> store_;
};

// The process-wide instance over the Secret Service, created on first use.
Credentials& process_credentials();

// The six command bodies, over the process-wide instance.
KeyResult<Secret> stream_key_get(std::string_view id);
KeyStatus stream_key_set(std::string_view id, std::string_view key);
KeyStatus stream_key_delete(std::string_view id);
KeyResult<Secret> session_token_get();
KeyStatus session_token_set(std::string_view token);
KeyStatus session_token_delete();

}  // namespace quorvel::stream_keys
