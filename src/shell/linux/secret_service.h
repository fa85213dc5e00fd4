// The secret store on Linux: the freedesktop Secret Service (gnome-keyring, KeePassXC, ...) through
// libsecret. An item is found by exactly two attributes, "service" and "account", with no schema
// name, so `secret-tool lookup service <service> account <account>` reads the same item. Items are
// created in the default collection.
//
// A service that went away (a daemon that ended, or was started again and no longer knows this
// client) is connected to afresh and asked once more; a service that does not answer is given up
// on after a few seconds with "the secret store is not answering". The time a user takes to answer
// a prompt of the service (to unlock the keyring) is the user's and is not bounded.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "shell/secret_store.h"

namespace brimvale::shell {

namespace secret {
class Link;
}

class SecretServiceStore final : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kAnswerWithin{5000};

  // `answer_within`: how long any one wait on the service may last.
  explicit SecretServiceStore(std::chrono::milliseconds answer_within = kAnswerWithin);
  ~SecretServiceStore() override;

  // Connects lazily, on the first call: a process that never needs a secret never talks to the bus.
  std::expected<std::optional<std::string>, SecretError> read(std::string_view service,
                                                              std::string_view account) override;
  std::expected<void, SecretError> write(std::string_view service, std::string_view account, std::string_view label,
                                         std::string_view secret) override;

 private:
  std::mutex mutex_;  // one call at a time drives the link
  std::unique_ptr<secret::Link> link_;
};

}  // namespace brimvale::shell
