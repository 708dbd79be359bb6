/*
 * Holds the checks and mappings behind the credential commands, plus the Credentials cache in
 * front of one SecretStore. Reads and writes first check the account as a destination id, then
 * take the instance lock and either answer from the cache or call the store. A StoreError is
 * turned into a KeyError whose kind the page can act on. All six command bodies go through one
 * never-destroyed process-wide instance, so its mutex serializes every store call in the process.
 */
#include "stream_keys/credentials.h"

#include <array>

#include <glib.h>

namespace quorvel::stream_keys {
namespace {

constexpr std::size_t kMaxIdBytes = 200;
constexpr std::string_view kNotAnId = "Not a destination id.";
constexpr std::string_view kUnavailablePrefix = "The keychain isn't available: ";

// What a Linux desktop without a secret-service daemon says.
constexpr std::array<std::string_view, 5> kMissingServicePhrases = {
    "no secret service provider",
    "ServiceUnknown",
    "org.freedesktop.secrets",
    "not provided by any .service files",
    "DBUS_SESSION_BUS_ADDRESS",
};

KeyError make_error(std::string_view kind, std::string message) { return KeyError{std::string(kind), std::move(message)}; }

}  // namespace

nlohmann::ordered_json to_json(const KeyError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = error.kind;
  out["message"] = error.message;
  return out;
}

KeyStatus check_destination_id(std::string_view account) {
  auto refused = [] { return make_error(kKindFailed, std::string(kNotAnId)); };
  // Example: an empty id and a 201-byte id are both refused before any byte is examined.
  if (account.empty() || account.size() > kMaxIdBytes) return refused();
  // Invalid UTF-8 is refused first, so the byte scan below can rely on well-formed sequences.
  if (!g_utf8_validate_len(account.data(), account.size(), nullptr)) return refused();
  for (std::size_t i = 0; i < account.size(); ++i) {
    auto byte = static_cast<unsigned char>(account[i]);
    // Bytes below 0x20 are the C0 controls such as tab and newline; 0x7F is DEL.
    if (byte < 0x20 || byte == 0x7F) return refused();
    // In valid UTF-8, U+0080..U+009F (the C1 controls) are exactly C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < account.size()) {
      auto next = static_cast<unsigned char>(account[i + 1]);
      // Example: "a\xC2\x85b" is refused, while "a\xC2\xA0b" passes because A0 lies above the C1
      // range.
      if (next >= 0x80 && next <= 0x9F) return refused();
    }
  }
  return std::nullopt;
}

bool mentions_missing_secret_service(std::string_view text) {
  // A plain case-sensitive substring test against each phrase; the first match decides.
  for (auto phrase : kMissingServicePhrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

KeyError key_error_from_store(const StoreError& error) {
  // Mapping: a refused access becomes "locked", a platform failure naming a missing Secret Service
  // becomes "none", and everything else stays "failed". The store's description is always kept
  // after the prefix.
  std::string_view kind = kKindFailed;
  if (error.kind == StoreError::Kind::AccessRefused)
    kind = kKindLocked;
  else if (error.kind == StoreError::Kind::Platform && mentions_missing_secret_service(error.description))
    kind = kKindNone;
  return make_error(kind, std::string(kUnavailablePrefix) + error.description);
}

KeyResult<Secret> Credentials::read_secret(std::string_view service, std::string_view account) {
  // Session calls pass the fixed account "token", which always clears this check.
  if (auto refused = check_destination_id(account)) return *refused;
  std::lock_guard lock(mutex_);
  auto key = std::pair<std::string, std::string>(service, account);
  // A cached absent entry answers too, so a missing entry is not looked up again until a write
  // changes it.
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  auto answer = store_->lookup(service, account);
  // Failures are not cached, so the next read asks the store again.
  if (auto* failure = std::get_if<StoreError>(&answer)) return key_error_from_store(*failure);
  auto& secret = std::get<Secret>(answer);
  cache_[std::move(key)] = secret;
  return std::move(secret);
}

KeyStatus Credentials::write_secret(std::string_view service, std::string_view account, const Secret& value) {
  if (auto refused = check_destination_id(account)) return refused;
  std::lock_guard lock(mutex_);
  auto key = std::pair<std::string, std::string>(service, account);
  // An absent value means delete, so one method covers set and delete.
  auto failure = value ? store_->store(service, account, *value) : store_->remove(service, account);
  if (failure) {
    // After a failed write the store's state is unknown, so the entry is dropped and the next read
    // goes to the store.
    cache_.erase(key);
    return key_error_from_store(*failure);
  }
  // On success the cache holds what was written, including an absent value after a delete.
  cache_[std::move(key)] = value;
  return std::nullopt;
}

Credentials& process_credentials() {
  // Never destroyed: blocking work may still be running while the process exits.
  static auto* instance = new Credentials(make_secret_service_store());
  // The function-local static is initialized once even when several threads call this at the same
  // time.
  return *instance;
}

KeyResult<Secret> stream_key_get(std::string_view id) { return process_credentials().read_secret(kStreamKeyService, id); }
KeyStatus stream_key_set(std::string_view id, std::string_view key) {
  // Copied into a std::string because Secret holds an owned string.
  return process_credentials().write_secret(kStreamKeyService, id, std::string(key));
}
KeyStatus stream_key_delete(std::string_view id) { return process_credentials().write_secret(kStreamKeyService, id, std::nullopt); }
KeyResult<Secret> session_token_get() { return process_credentials().read_secret(kSessionService, kSessionAccount); }
KeyStatus session_token_set(std::string_view token) {
  return process_credentials().write_secret(kSessionService, kSessionAccount, std::string(token));
}
KeyStatus session_token_delete() { return process_credentials().write_secret(kSessionService, kSessionAccount, std::nullopt); }

}  // namespace quorvel::stream_keys
