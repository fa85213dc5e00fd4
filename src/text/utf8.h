// The one UTF-8 decoder: well-formed sequences only (no overlong forms, no surrogates, nothing
// above U+10FFFF), as RFC 3629 defines them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brimvale::text {

// The length of the well-formed sequence at s[i] (1 to 4), or, when it is ill-formed, the length
// of its longest valid beginning (at least 1) negated: the part that one U+FFFD stands for.
inline int utf8_sequence_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = b(i);
  if (lead < 0x80) return 1;
  int len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return -k;
    const std::uint8_t c = b(i + k);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return -k;
  }
  return len;
}

inline bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const int n = utf8_sequence_at(s, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// The bytes as UTF-8, each ill-formed part replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_sequence_at(bytes, i);
    if (n > 0) out.append(bytes.substr(i, static_cast<std::size_t>(n)));
    else out.append("\xEF\xBF\xBD");
    i += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  return out;
}

// The first `count` characters (code points) of UTF-8 text; a shorter text whole. An ill-formed
// part counts as one character per byte and is kept as it is.
inline std::string_view utf8_prefix(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) {
    const int len = utf8_sequence_at(s, i);
    i += len > 0 ? static_cast<std::size_t>(len) : 1;
  }
  return s.substr(0, i);
}

}  // namespace brimvale::text
