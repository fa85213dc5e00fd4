#include "zip/names.h"

#include <zlib.h>

#include "zip/bytes.h"

namespace brimvale::zip::detail {
namespace {

constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;

// Code points of CP437 bytes 0x80..0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string from_cp437(std::string_view stored) {
  std::string out;
  out.reserve(stored.size() * 2);
  for (char c : stored) {
    auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
  }
  return out;
}

// The Info-ZIP Unicode path field, when present and made for this very legacy name.
bool unicode_path(std::string_view stored, std::span<const std::byte> extra, std::string& out) {
  while (extra.size() >= 4) {
    std::uint16_t id = le16(extra.data());
    std::size_t len = le16(extra.data() + 2);
    if (len > extra.size() - 4) return false;
    auto field = extra.subspan(4, len);
    if (id == kUnicodePathExtra && len >= 5 && field[0] == std::byte{1}) {
      auto crc = ::crc32_z(0, reinterpret_cast<const Bytef*>(stored.data()), stored.size());
      std::string_view name(reinterpret_cast<const char*>(field.data() + 5), len - 5);
      if (le32(field.data() + 1) == crc && is_valid_utf8(name)) {
        out.assign(name);
        return true;
      }
    }
    extra = extra.subspan(4 + len);
  }
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned c = *p++;
    if (c < 0x80) continue;
    int more;
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) { more = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { more = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { more = 3; cp = c & 0x07; min = 0x10000; }
    else return false;
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    p += more;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

std::string decode_entry_name(std::string_view stored, std::uint16_t flags,
                              std::span<const std::byte> extra) {
  if ((flags & kUtf8Flag) && is_valid_utf8(stored)) return std::string(stored);
  // A name flagged as UTF-8 that is not gets the legacy treatment below, like an unflagged one: the
  // name is always text, so what is written to disk is what the file manifest records.
  std::string name;
  if (unicode_path(stored, extra, name)) return name;
  // Writers that leave the flag clear on Unix store the system's UTF-8 bytes; genuine CP437
  // names with high bytes almost never form valid UTF-8.
  if (is_valid_utf8(stored)) return std::string(stored);
  return from_cp437(stored);
}

}  // namespace brimvale::zip::detail
