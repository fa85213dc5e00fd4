// A tool of bench/self_update.sh: verifies FILE against SIGNATURE_FILE (a .minisig) with the
// launcher's verifier and the public key of PUBLIC_KEY_FILE, as one process like `minisign -V`.
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sodium.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "selfupdate/minisign.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: verify_package FILE SIGNATURE_FILE PUBLIC_KEY_FILE\n");
    return 2;
  }
  if (sodium_init() < 0) return 2;
  auto key = brimvale::selfupdate::parse_public_key(base64(slurp(argv[3])));
  auto sig = brimvale::selfupdate::parse_signature(base64(slurp(argv[2])));
  if (!key || !sig) {
    std::fprintf(stderr, "%s\n", !key ? key.error().c_str() : sig.error().c_str());
    return 1;
  }
  namespace su = brimvale::selfupdate;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::string error;
  if (sig->algorithm == su::Signature::Algorithm::Prehashed) {
    // As the launcher does while the package arrives: one pass through a buffer.
    std::vector<std::byte> buf(1 << 20);
    su::Prehash h;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) != 0;) {
      if (n < 0) {
        std::perror(argv[1]);
        return 1;
      }
      h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
    }
    if (auto ok = su::verify(*sig, *key, h.finish(), {}); !ok) error = ok.error();
  } else if (auto ok = su::verify_legacy(fd, *sig, *key); !ok) {
    error = ok.error();
  }
  ::close(fd);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
