// The credential store on Linux: the Secret Service on the session bus, through libsecret.
// Entries carry the attributes "service" and "account" and live in the default collection.
#include <libsecret/secret.h>

#include "stream_keys/credentials.h"

namespace quorvel::stream_keys {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.quorvelworks.quorvel.Credential",
      // A locked keyring can't match the schema name, so entries are found by the two
      // attributes alone; otherwise a locked entry would look absent.
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

template <class T, auto Free>
struct Owned {
  T* ptr = nullptr;
  Owned() = default;
  explicit Owned(T* p) : ptr(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ptr) Free(ptr);
  }
  T* get() const { return ptr; }
  T** out() { return &ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

using OwnedError = Owned<GError, g_error_free>;
using OwnedTable = Owned<GHashTable, g_hash_table_unref>;
using OwnedValue = Owned<SecretValue, secret_value_unref>;
using OwnedService = Owned<SecretService, g_object_unref>;

// Transport and daemon failures are the platform's; a refused unlock is access refused.
StoreError classify(const GError* error) {
  StoreError out;
  out.description = error->message ? error->message : "unknown error";
  if (error->domain == SECRET_ERROR) {
    out.kind = error->code == SECRET_ERROR_IS_LOCKED ? StoreError::Kind::AccessRefused : StoreError::Kind::Other;
  } else if (error->domain == G_DBUS_ERROR) {
    out.kind = (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED)
                   ? StoreError::Kind::AccessRefused
                   : StoreError::Kind::Platform;
  } else if (error->domain == G_IO_ERROR) {
    out.kind = error->code == G_IO_ERROR_PERMISSION_DENIED ? StoreError::Kind::AccessRefused : StoreError::Kind::Platform;
  }
  return out;
}

bool is_no_such_object(const GError* error) {
  return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT;
}

// Holds copies of the attribute texts for the life of the table.
struct Attributes {
  std::string service;
  std::string account;
  OwnedTable table;
  Attributes(std::string_view s, std::string_view a)
      : service(s), account(a), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
    g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
  }
};

// Connects to the session bus first so that a missing bus is told apart from a missing
// Secret Service; libsecret then shares the same connection.
std::optional<StoreError> connect(OwnedService& service) {
  OwnedError error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) {
    return StoreError{StoreError::Kind::Platform,
                      std::string("no session bus to reach the Secret Service on (DBUS_SESSION_BUS_ADDRESS): ") +
                          (error ? error.get()->message : "unknown error")};
  }
  // The bus going away must end credential calls, not the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  *service.out() = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  if (!service) return classify(error.get());
  return std::nullopt;
}

std::string label_for(std::string_view service, std::string_view account) {
  if (service == kSessionService) return "Quorvel session token";
  return "Quorvel stream key for " + std::string(account);
}

class SecretServiceStore final : public SecretStore {
 public:
  std::variant<Secret, StoreError> lookup(std::string_view service_name, std::string_view account) override {
    OwnedService service;
    if (auto failure = connect(service)) return *failure;
    Attributes attributes(service_name, account);
    OwnedError error;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service.get(), credential_schema(), attributes.table.get(), flags, nullptr,
                                              error.out());
    if (error) {
      if (is_no_such_object(error.get())) return Secret{};
      return classify(error.get());
    }
    if (!items) return Secret{};
    std::variant<Secret, StoreError> answer = Secret{};
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
      answer = StoreError{StoreError::Kind::AccessRefused, "The keyring holding this entry is locked."};
    } else if (OwnedValue value{secret_item_get_secret(item)}) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      // Another program may have put bytes here; only text can go back to the page.
      if (g_utf8_validate_len(bytes, length, nullptr))
        answer = Secret{std::string(bytes, length)};
      else
        answer = StoreError{StoreError::Kind::Other, "The stored value of this entry is not text."};
    } else {
      answer = StoreError{StoreError::Kind::Other, "The Secret Service gave no value for this entry."};
    }
    g_list_free_full(items, g_object_unref);
    return answer;
  }

  std::optional<StoreError> store(std::string_view service_name, std::string_view account, std::string_view text) override {
    OwnedService service;
    if (auto failure = connect(service)) return failure;
    Attributes attributes(service_name, account);
    // libsecret keeps the copy in non-pageable memory and sends it encrypted.
    OwnedValue value{secret_value_new(text.empty() ? "" : text.data(), static_cast<gssize>(text.size()), "text/plain")};
    OwnedError error;
    std::string label = label_for(service_name, account);
    if (!secret_service_store_sync(service.get(), credential_schema(), attributes.table.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, error.out())) {
      if (error) return classify(error.get());
      return StoreError{StoreError::Kind::Other, "The Secret Service did not store the entry."};
    }
    return std::nullopt;
  }

  std::optional<StoreError> remove(std::string_view service_name, std::string_view account) override {
    OwnedService service;
    if (auto failure = connect(service)) return failure;
    Attributes attributes(service_name, account);
    OwnedError error;
    // Deleting item by item, because a clear by attributes skips locked entries silently.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    GList* items = secret_service_search_sync(service.get(), credential_schema(), attributes.table.get(), flags, nullptr,
                                              error.out());
    if (error) return is_no_such_object(error.get()) ? std::nullopt : std::optional(classify(error.get()));
    std::optional<StoreError> failure;
    for (GList* it = items; it && !failure; it = it->next) {
      OwnedError delete_error;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(it->data), nullptr, delete_error.out()) && delete_error &&
          !is_no_such_object(delete_error.get()))
        failure = classify(delete_error.get());
    }
    g_list_free_full(items, g_object_unref);
    return failure;
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace quorvel::stream_keys
