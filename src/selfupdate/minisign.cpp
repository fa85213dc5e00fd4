/*
 * Turns base64 key and signature texts into fixed-size records and checks Ed25519 signatures with
 * them. A whole file is unwrapped from its outer base64, split into lines, and its key or
 * signature line decoded a second time. What gets verified is either the 64-byte hash that Prehash
 * builds piece by piece or the file's own bytes, which verify_legacy maps and hands to the same
 * verify. The helpers pass views into decoded buffers, while the records returned own copies.
 */
#include "selfupdate/minisign.h"

#include <cstring>
#include <optional>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

#include "fs/os_error.h"
#include "selfupdate/errors.h"

namespace brimvale::selfupdate {

namespace {

// A signature file is four short lines; anything far beyond that is not one.
constexpr std::size_t kMaxSignatureText = 16 * 1024;
constexpr std::string_view kUntrusted = "untrusted comment: ";
// The trailing space belongs to the prefix: parse_signature cuts it off too, because the global
// signature covers only the text after it.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised, so anything from 0 up counts
  // as ready; the static makes it run once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard base64 with padding; surrounding blanks and line ends are not part of it.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Room for the longest decoding: 100 characters, the length of a 74-byte signature line, give 78
  // bytes here, cut to the real length below.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // Given an end pointer, libsodium can stop at a foreign character and still return 0; comparing
  // it with the text's end refuses such input, line breaks in the middle included.
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The views point into `text`, so its buffer must outlive them. A final line end adds no empty
// line ("a\nb\n" gives two), but a blank line in between counts, which matters to the exact counts
// the parsers demand.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this, npos + 1 would wrap to 0, nothing would be removed and the loop would never
    // end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  if (!sodium_ready()) return std::unexpected(std::string(errors::kBadPublicKey));
  auto line = std::string(base64_file);
  // The configuration holds the whole key file in base64; its second line is the key itself.
  if (auto file = base64(base64_file); file && as_text(*file).starts_with(kUntrusted)) {
    auto lines = lines_of(as_text(*file));
    if (lines.size() != 2) return std::unexpected(std::string(errors::kBadPublicKey));
    // Copied, since the line is a view into `file`, which is gone after this block.
    line = std::string(lines[1]);
  }
  auto raw = base64(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. A key carries "Ed" even when its
  // signatures are "ED".
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(std::string(errors::kBadPublicKey));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
  if (base64_file.empty()) return std::unexpected(std::string(errors::kSignatureMissing));
  // Measured on the base64 text, before anything is allocated to decode it.
  if (base64_file.size() > kMaxSignatureText) return std::unexpected(errors::signature_malformed("it is too long"));
  if (!sodium_ready()) return std::unexpected(errors::signature_malformed("no verifier"));
  auto file = base64(base64_file);
  if (!file) return std::unexpected(errors::signature_malformed("not base64"));
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 4) return std::unexpected(errors::signature_malformed("not the four lines of a signature file"));
  if (!lines[0].starts_with(kUntrusted)) return std::unexpected(errors::signature_malformed("no untrusted comment"));
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(errors::signature_malformed("no trusted comment"));
  auto sig = base64(lines[1]);
  // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature.
  if (!sig || sig->size() != 74) return std::unexpected(errors::signature_malformed("the signature line is damaged"));
  auto global = base64(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(errors::signature_malformed("the global signature is damaged"));

  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.algorithm = Signature::Algorithm::Prehashed;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.algorithm = Signature::Algorithm::Legacy;
  else return std::unexpected(std::string(errors::kUnknownAlgorithm));
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Prehash::Prehash() {
  // The header keeps the state as plain aligned bytes, so it needs no libsodium include; this
  // stops the build if the real state would not fit.
  static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
  sodium_ready();
  // No key, and a 64-byte result: the length must match the array that finish fills.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0, 64);
}

void Prehash::update(std::span<const std::byte> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<std::uint8_t, 64> Prehash::finish() {
  std::array<std::uint8_t, 64> out{};
  // Finalising uses up the state: hashing anything further takes a new Prehash.
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(), out.size());
  return out;
}

std::expected<void, std::string> verify(const Signature& sig, const PublicKey& key,
                                        const std::array<std::uint8_t, 64>& prehash,
                                        std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return std::unexpected(std::string(errors::kSignatureMismatch));
  // Compared first so that a signature made with another key gets its own error instead of a
  // mismatch.
  if (sig.key_id != key.key_id) return std::unexpected(std::string(errors::kOtherKey));
  const bool legacy = sig.algorithm == Signature::Algorithm::Legacy;
  const auto* signed_data = legacy ? message.data() : prehash.data();
  const auto signed_len = legacy ? message.size() : prehash.size();
  if (crypto_sign_verify_detached(sig.signature.data(), signed_data, signed_len, key.key.data()) != 0)
    return std::unexpected(std::string(errors::kSignatureMismatch));
  // The signed message is the 64 signature bytes followed directly by the comment, so a 20-byte
  // comment makes 84 bytes. That ties the comment to this signature: one taken from another file
  // fails.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(std::string(errors::kTrustedCommentMismatch));
  return {};
}

// Meant for Legacy signatures only: with a Prehashed one, verify would look at the empty prehash
// passed below and not at the file. Mapping leaves the descriptor's offset where it was.
std::expected<std::array<std::uint8_t, 64>, std::string> verify_legacy(int fd, const Signature& sig,
                                                                       const PublicKey& key) {
  // The older form signs the file itself: the whole of it is needed at once.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errors::io(fs::os_error_text(errno)));
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file becomes a null pointer with an empty span, and
  // there is nothing to unmap.
  void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  if (map == MAP_FAILED) return std::unexpected(errors::io(fs::os_error_text(errno)));
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), size);
  auto result = verify(sig, key, {}, bytes);
  // Hashed from the same mapping that was verified, before it is unmapped; the hash is returned
  // only when the signatures hold.
  Prehash h;
  h.update(std::as_bytes(bytes));
  if (map) ::munmap(map, size);
  if (!result) return std::unexpected(result.error());
  return h.finish();
}

}  // namespace brimvale::selfupdate
