// Downloading a launcher update package into a staging file outside the install location, with a
// size limit, hashing it for the signature check as the bytes arrive.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "shell/platform.h"

namespace brimvale::selfupdate {

struct PackageLimits {
  std::uint64_t max_bytes = 256u << 20;
  std::chrono::milliseconds time_limit{300'000};
};

struct StagedPackage {
  std::uint64_t size = 0;
  std::array<std::uint8_t, 64> prehash{};  // BLAKE2b-512 of the bytes
  std::array<std::uint8_t, 4> head{};      // the first bytes, for the executable check
};

// Streams `url` into `staging` (created or emptied first). A package above the limit, announced or
// sent, is cut off with an error.
std::expected<StagedPackage, std::string> download_package(const std::string& url,
                                                           const std::filesystem::path& staging,
                                                           const PackageLimits& limits,
                                                           const shell::Updater::ChunkCallback& on_chunk);

}  // namespace brimvale::selfupdate
