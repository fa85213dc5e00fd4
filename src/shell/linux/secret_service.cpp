#include "shell/linux/secret_service.h"

#include <libsecret/secret.h>
#include <memory>

namespace brimvale::shell {

namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemsFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Items = std::unique_ptr<GList, ItemsFree>;

// Takes the error's text and frees it. After a failure libsecret's shared connection is dropped,
// so that a store that went away and came back (a restarted daemon) is found again next time.
SecretError failure(SecretError::Stage stage, GError* error) {
  SecretError out{stage, error && error->message ? error->message : "the secret store failed"};
  if (error) g_error_free(error);
  secret_service_disconnect();
  return out;
}

std::expected<Service, SecretError> connect() {
  GError* error = nullptr;
  Service service{secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error)};
  if (!service) return std::unexpected(failure(SecretError::Stage::Open, error));
  return service;
}

Attributes attributes(std::string_view service, std::string_view account) {
  Attributes table{g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
  g_hash_table_insert(table.get(), g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(table.get(), g_strdup("account"), g_strndup(account.data(), account.size()));
  return table;
}

}  // namespace

std::expected<std::optional<std::string>, SecretError> SecretServiceStore::read(std::string_view service,
                                                                                std::string_view account) {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  GError* error = nullptr;
  // A locked item is unlocked on the way (the store may ask the user); if that fails the item is
  // still returned, locked, and that is reported as a failure rather than as "no such item".
  Items items{secret_service_search_sync(connection->get(), nullptr, attributes(service, account).get(),
                                         static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                         nullptr, &error)};
  if (error) return std::unexpected(failure(SecretError::Stage::Access, error));
  if (!items) return std::optional<std::string>{};
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) return std::unexpected(SecretError{SecretError::Stage::Access, "the secret store is locked"});
  Value value{secret_item_get_secret(item)};
  if (!value) return std::unexpected(SecretError{SecretError::Stage::Access, "the secret store gave no secret for the item"});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, SecretError> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                           std::string_view label, std::string_view secret) {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  Value value{secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain")};
  const std::string label_text(label);
  GError* error = nullptr;
  if (!secret_service_store_sync(connection->get(), nullptr, attributes(service, account).get(),
                                 SECRET_COLLECTION_DEFAULT, label_text.c_str(), value.get(), nullptr, &error)) {
    return std::unexpected(failure(SecretError::Stage::Access, error));
  }
  return {};
}

}  // namespace brimvale::shell
