#include "shell/linux/secret_service.h"

#define SECRET_API_SUBJECT_TO_CHANGE  // the item-path calls: one search and one read, each error reported
#include <libsecret/secret.h>

#include <type_traits>
#include <utility>

#include "shell/linux/secret_link.h"

namespace brimvale::shell {

namespace {

using secret::Failure;
using secret::Link;
using Stage = SecretError::Stage;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct PathsFree {
  void operator()(gchar** p) const { g_strfreev(p); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Paths = std::unique_ptr<gchar*, PathsFree>;

constexpr std::string_view kLocked = "the secret store is locked";

Attributes attributes(std::string_view service, std::string_view account) {
  Attributes table{g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
  g_hash_table_insert(table.get(), g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(table.get(), g_strdup("account"), g_strndup(account.data(), account.size()));
  return table;
}

struct Failed {
  SecretError error;
  bool gone = false;
  bool unowned = false;  // see Failure::unowned
};

template <class T>
using Attempt = std::expected<T, Failed>;

std::unexpected<Failed> failed(Stage stage, Failure failure) {
  return std::unexpected(
      Failed{{stage, std::move(failure.text)}, failure.kind == Failure::Kind::Gone, failure.unowned});
}

// Runs `attempt`, and once more on a new connection when the service it talked to was gone. Each
// attempt is whole (a read searches again; a write is the same create-or-replace of the same item
// with the same value), so a second one never makes a different change from the first. After any
// failure the connection is dropped, so a service that comes back is found by the next call.
template <class Attempting>
auto once_more_if_gone(Link& link, Attempting attempt) {
  using T = typename decltype(attempt())::value_type;
  auto result = attempt();
  if (!result && result.error().gone) {
    link.drop();
    // A daemon that went away may be in the middle of being replaced (its name passes to the new
    // one only once that is ready): the second try waits for it. A name that nobody held when the
    // service was first asked for is tried again at once, so a desktop that has no secret store
    // says so without delay.
    const auto& first = result.error();
    if (!(first.unowned && first.error.stage == Stage::Open)) link.await_owner();
    result = attempt();
  }
  std::expected<T, SecretError> out;
  if (!result) {
    link.drop();
    out = std::unexpected(std::move(result.error().error));
  } else if constexpr (!std::is_void_v<T>) {
    out = std::move(*result);
  }
  return out;
}

// The item's secret by its path; the path comes from a search of this same attempt.
Attempt<std::optional<std::string>> secret_at(Link& link, SecretService* service, const gchar* path) {
  auto done = link.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    secret_service_get_secret_for_dbus_path(service, path, cancellable, callback, data);
  });
  if (!done) return failed(Stage::Access, link.failure(nullptr));
  GError* error = nullptr;
  Value value{secret_service_get_secret_for_dbus_path_finish(service, done.get(), &error)};
  if (error) return failed(Stage::Access, link.failure(error));
  if (!value) return std::unexpected(Failed{{Stage::Access, "the secret store gave no secret for the item"}});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

// A locked item is unlocked on the way, which may ask the user; an unlock refused or dismissed is
// reported as a locked store, never as "no such item".
Attempt<std::optional<std::string>> unlock_and_read(Link& link, SecretService* service, const gchar* path) {
  const gchar* paths[] = {path, nullptr};
  auto done = link.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    secret_service_unlock_dbus_paths(service, paths, cancellable, callback, data);
  });
  if (!done) return failed(Stage::Access, link.failure(nullptr));
  GError* error = nullptr;
  gchar** unlocked_paths = nullptr;
  secret_service_unlock_dbus_paths_finish(service, done.get(), &unlocked_paths, &error);
  Paths unlocked{unlocked_paths};
  if (error) {
    auto failure = link.failure(error);
    if (failure.kind == Failure::Kind::Refused) failure.text = kLocked;
    return failed(Stage::Access, std::move(failure));
  }
  if (!unlocked || !unlocked.get()[0]) return std::unexpected(Failed{{Stage::Access, std::string(kLocked)}});
  return secret_at(link, service, unlocked.get()[0]);
}

Attempt<std::optional<std::string>> read_once(Link& link, GHashTable* attributes) {
  auto service = link.service();
  if (!service) return failed(Stage::Open, std::move(service.error()));
  auto done = link.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    secret_service_search_for_dbus_paths(*service, nullptr, attributes, cancellable, callback, data);
  });
  if (!done) return failed(Stage::Access, link.failure(nullptr));
  GError* error = nullptr;
  gchar** unlocked_paths = nullptr;
  gchar** locked_paths = nullptr;
  secret_service_search_for_dbus_paths_finish(*service, done.get(), &unlocked_paths, &locked_paths, &error);
  Paths unlocked{unlocked_paths};
  Paths locked{locked_paths};
  if (error) return failed(Stage::Access, link.failure(error));
  if (unlocked && unlocked.get()[0]) return secret_at(link, *service, unlocked.get()[0]);
  if (locked && locked.get()[0]) return unlock_and_read(link, *service, locked.get()[0]);
  return std::optional<std::string>{};
}

Attempt<void> write_once(Link& link, GHashTable* attributes, const char* label, SecretValue* value) {
  auto service = link.service();
  if (!service) return failed(Stage::Open, std::move(service.error()));
  auto done = link.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    secret_service_store(*service, nullptr, attributes, SECRET_COLLECTION_DEFAULT, label, value, cancellable, callback,
                         data);
  });
  if (!done) return failed(Stage::Access, link.failure(nullptr));
  GError* error = nullptr;
  if (!secret_service_store_finish(*service, done.get(), &error)) return failed(Stage::Access, link.failure(error));
  return {};
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds answer_within)
    : link_(std::make_unique<Link>(answer_within)) {}

SecretServiceStore::~SecretServiceStore() = default;

std::expected<std::optional<std::string>, SecretError> SecretServiceStore::read(std::string_view service,
                                                                                std::string_view account) {
  std::lock_guard lock(mutex_);
  Link::Scope scope(*link_);
  auto wanted = attributes(service, account);
  return once_more_if_gone(*link_, [&] { return read_once(*link_, wanted.get()); });
}

std::expected<void, SecretError> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                           std::string_view label, std::string_view secret) {
  std::lock_guard lock(mutex_);
  Link::Scope scope(*link_);
  auto wanted = attributes(service, account);
  const std::string label_text(label);
  Value value{secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain")};
  return once_more_if_gone(*link_, [&] { return write_once(*link_, wanted.get(), label_text.c_str(), value.get()); });
}

}  // namespace brimvale::shell
