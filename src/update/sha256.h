// Incremental SHA-256 (OpenSSL EVP), so an archive is hashed as its bytes arrive.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace brimvale::update {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  // The digest as 64 lower-case hexadecimal characters; the hasher starts over afterwards.
  std::string hex_digest();
  void reset();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Feeds the first `length` bytes of a file (all of it when `length` is none) to `hasher`, 1 MiB at
// a time through one buffer. Fails with the read's error; a file shorter than `length` is EIO.
std::expected<void, std::error_code> hash_file(const std::filesystem::path& path, Sha256& hasher,
                                               std::optional<std::uint64_t> length = std::nullopt);

// The file's SHA-256 as lower-case hex.
std::expected<std::string, std::error_code> compute_sha256(const std::filesystem::path& path);

// Same length, equal when ASCII letters are compared without regard to case.
bool sha_eq(std::string_view a, std::string_view b);

}  // namespace brimvale::update
