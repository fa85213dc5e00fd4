// Downloading a launcher update package into a staging file outside the install location, with a
// size limit, hashing it for the signature check as the bytes arrive. A download that breaks off
// leaves its bytes staged, and the next attempt asks only for the rest.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "selfupdate/staging.h"
#include "shell/platform.h"

namespace brimvale::selfupdate {

struct PackageLimits {
  std::uint64_t max_bytes = 256u << 20;
  // An attempt ends once no byte has arrived for this long; however long a transfer that keeps
  // coming takes, it is never cut (a player on a slow link must be able to update).
  std::chrono::milliseconds stall_limit{30'000};
};

struct StagedPackage {
  std::uint64_t size = 0;
  std::array<std::uint8_t, 64> prehash{};  // BLAKE2b-512 of the whole file, from its first byte
  std::array<std::uint8_t, 4> head{};      // the first bytes, for the executable check
  Fd file;  // the staging file, still open: what is checked and installed is read from here
};

// Streams `url` into `staging`. Bytes an earlier attempt left there are hashed first and only the
// rest is asked for (a range request); a reply that does not continue them exactly (the whole
// package, a range that starts elsewhere, nothing left for a file of another length) starts the
// file over, and a range reply ends where its range says. The staged bytes reach `on_chunk` first,
// as one chunk. A package above the limit, announced or sent, is cut off with an error and its
// bytes dropped; an attempt that fails on the way keeps what arrived, for the next one. A staging
// path that is not a regular file is removed and a fresh file takes its place. The caller holds
// the update lock: nothing else writes the file meanwhile.
std::expected<StagedPackage, std::string> download_package(const std::string& url,
                                                           const std::filesystem::path& staging,
                                                           const PackageLimits& limits,
                                                           const shell::Updater::ChunkCallback& on_chunk);

}  // namespace brimvale::selfupdate
