// A secret store in memory, for unit tests only (the product has no store but the system's): items
// by service and account, scripted failures, a record of the calling threads, and a gate that
// holds every call until opened (a store waiting on the user).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth/vault.h"
#include "shell/secret_store.h"

namespace brimvale::testing {

class MemoryStore final : public shell::SecretStore {
 public:
  std::expected<std::optional<std::string>, shell::SecretError> read(std::string_view service,
                                                                      std::string_view account) override {
    enter();
    if (on_read) on_read();
    std::lock_guard lock(mu_);
    if (read_error) return std::unexpected(*read_error);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }

  std::expected<void, shell::SecretError> write(std::string_view service, std::string_view account, std::string_view,
                                                std::string_view secret) override {
    enter();
    std::lock_guard lock(mu_);
    if (write_error) return std::unexpected(*write_error);
    ++writes;
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }

  // The vault's own item.
  void put(std::string_view text) {
    std::lock_guard lock(mu_);
    items_[vault_key()] = std::string(text);
  }
  std::optional<std::string> item() {
    std::lock_guard lock(mu_);
    auto it = items_.find(vault_key());
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  // Calls wait until open() while closed.
  void close_gate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(mu_);
      gate_open_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::thread::id> callers() {
    std::lock_guard lock(mu_);
    return callers_;
  }

  std::optional<shell::SecretError> read_error;
  // Runs at the start of every read, outside the store's lock (a test's injected fault).
  std::function<void()> on_read;
  std::optional<shell::SecretError> write_error;
  int writes = 0;

 private:
  void enter() {
    std::unique_lock lock(mu_);
    callers_.push_back(std::this_thread::get_id());
    cv_.wait(lock, [&] { return gate_open_; });
  }

  static std::pair<std::string, std::string> vault_key() {
    return {std::string(auth::kVaultService), std::string(auth::kVaultAccount)};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool gate_open_ = true;
  std::vector<std::thread::id> callers_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace brimvale::testing
