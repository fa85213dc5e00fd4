// BLAKE2b-512 of a byte string, taken by libsodium apart from the launcher's own hasher, for the
// self-update tests to compare what the launcher hashed and installed with.
#pragma once

#include <array>
#include <cstdint>
#include <sodium.h>
#include <string_view>

namespace brimvale::testing {

inline std::array<std::uint8_t, 64> blake2b(std::string_view bytes) {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return out;
}

}  // namespace brimvale::testing
