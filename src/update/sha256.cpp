/*
 * Hashes bytes through OpenSSL's EVP calls and compares digests as text. A hasher keeps one digest
 * context for its lifetime, ready from construction and started again after each digest. hash_file
 * feeds a hasher the caller owns, so more data can follow the file; compute_sha256 uses it for one
 * whole file.
 */
#include "update/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace brimvale::update {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { reset(); }
// Defined here because unique_ptr needs the complete Ctx to delete it.
Sha256::~Sha256() = default;

void Sha256::reset() { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

void Sha256::update(std::span<const std::byte> bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &len);
  // A finalised context takes no more data until it is initialised again.
  reset();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// On failure the hasher has already absorbed the bytes read so far, so reset it before using it
// again.
std::expected<void, std::error_code> hash_file(const std::filesystem::path& path, Sha256& hasher,
                                               std::optional<std::uint64_t> length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<std::byte> buffer(kPiece);
  // Without a length this bound is out of reach, and end of file ends the loop.
  std::uint64_t left = length.value_or(UINT64_MAX);
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left));
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::generic_category()));
    }
    if (n == 0) break;
    hasher.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // A length of 100 on a 60-byte file leaves 40 here and fails.
  if (length && left > 0) return std::unexpected(std::error_code(EIO, std::generic_category()));
  return {};
}

std::expected<std::string, std::error_code> compute_sha256(const std::filesystem::path& path) {
  Sha256 hasher;
  if (auto r = hash_file(path, hasher); !r) return std::unexpected(r.error());
  return hasher.hex_digest();
}

bool sha_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace brimvale::update
