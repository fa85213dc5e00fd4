#pragma once
// Internal: hiding secrets (credentials in URLs, tokens) in texts that may reach a log or an error.

#include <string>
#include <vector>

namespace brimvale::net::detail {

// The text with every occurrence of each secret replaced by "***".
inline std::string hide(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace brimvale::net::detail
