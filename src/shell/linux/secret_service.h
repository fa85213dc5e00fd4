// The secret store on Linux: the freedesktop Secret Service (gnome-keyring, KeePassXC, ...) through
// libsecret. An item is found by exactly two attributes, "service" and "account", with no schema
// name, so `secret-tool lookup service <service> account <account>` reads the same item. Items are
// created in the default collection.
#pragma once

#include "shell/secret_store.h"

namespace brimvale::shell {

class SecretServiceStore final : public SecretStore {
 public:
  // Connects lazily, on the first call: a process that never needs a secret never talks to the bus.
  std::expected<std::optional<std::string>, SecretError> read(std::string_view service,
                                                              std::string_view account) override;
  std::expected<void, SecretError> write(std::string_view service, std::string_view account, std::string_view label,
                                         std::string_view secret) override;
};

}  // namespace brimvale::shell
