// The desktop's secret store (the system keychain): one secret text per item, each item named by a
// service and an account. A call may block while the store asks the user to unlock it, and for as
// long as the user takes to answer, so no call is ever made on the main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::shell {

struct SecretError {
  enum class Stage {
    Open,    // the store could not be reached
    Access,  // the store refused or failed to read or write the item (a locked store included)
  };
  Stage stage = Stage::Access;
  // The store's own description; never holds a secret.
  std::string text;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's secret, or none when the store holds no such item.
  virtual std::expected<std::optional<std::string>, SecretError> read(std::string_view service,
                                                                      std::string_view account) = 0;
  // Creates the item, or replaces its secret; `label` is what the store shows the user.
  virtual std::expected<void, SecretError> write(std::string_view service, std::string_view account,
                                                 std::string_view label, std::string_view secret) = 0;
};

}  // namespace brimvale::shell
