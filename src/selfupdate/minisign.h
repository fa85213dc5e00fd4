// Detached signatures in the minisign format, checked with libsodium: a public key (key id and
// Ed25519 key), and a signature file of four lines (untrusted comment, the signature with its
// algorithm and key id, the trusted comment, the global signature over signature and comment).
// "ED" signs the BLAKE2b-512 of the file (what minisign makes by default), "Ed" the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::selfupdate {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// From the base64 text of a minisign public key file (the configuration's form) or of its key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

struct Signature {
  enum class Algorithm { Prehashed, Legacy };  // "ED", "Ed"
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// From the base64 text of a whole signature file. The errors are the updater's texts.
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);

// BLAKE2b-512 of a file fed as it arrives.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::byte> bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

// Key id, then the signature over the prehash (for "ED") or over `message` (for "Ed"), then the
// global signature over the trusted comment. `message` is only read for "Ed".
std::expected<void, std::string> verify(const Signature& sig, const PublicKey& key,
                                        const std::array<std::uint8_t, 64>& prehash,
                                        std::span<const std::uint8_t> message);

// The check of the older form on an open file, mapped whole; the BLAKE2b-512 of the bytes it
// checked, so that a copy of them can be compared with what was verified.
std::expected<std::array<std::uint8_t, 64>, std::string> verify_legacy(int fd, const Signature& sig,
                                                                       const PublicKey& key);

}  // namespace brimvale::selfupdate
