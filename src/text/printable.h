// Texts from outside (a service's error page, a reply body) made safe to quote in one line of an
// error or the log: control characters written as escapes, so nothing can break or forge a line or
// steer a terminal, and long texts cut to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace brimvale::text {

// Appends `s` with C0 controls and DEL escaped ("\n", "\r", "\t", else "\xNN"); other bytes as they
// are.
inline void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// At most `max_chars` code points of the bytes read as UTF-8 (ill-formed parts as U+FFFD), control
// characters escaped as append_escaped does and C1 controls as "\u00NN"; "…" marks a text that was
// cut here or that `cut_before` says was already cut.
inline std::string printable_excerpt(std::string_view bytes, std::size_t max_chars, bool cut_before = false) {
  const std::string text = lossy_utf8(bytes);
  std::string out;
  std::size_t chars = 0, i = 0;
  for (; i < text.size() && chars < max_chars; ++chars) {
    const auto n = static_cast<std::size_t>(utf8_sequence_at(text, i));  // well-formed after lossy_utf8
    const auto second = n == 2 ? static_cast<std::uint8_t>(text[i + 1]) : 0;
    if (n == 2 && static_cast<std::uint8_t>(text[i]) == 0xC2 && second >= 0x80 && second <= 0x9F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[second >> 4];
      out += kHex[second & 0xF];
    } else {
      append_escaped(out, std::string_view(text).substr(i, n));
    }
    i += n;
  }
  if (i < text.size() || cut_before) out += "\xE2\x80\xA6";
  return out;
}

}  // namespace brimvale::text
