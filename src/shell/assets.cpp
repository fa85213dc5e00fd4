#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

namespace brimvale::shell {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string replace_invalid_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (std::size_t n = utf8_sequence(raw, i)) {
      out.append(raw.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_digit(path[i + 1]), lo = hex_digit(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += path[i];
  }
  return replace_invalid_utf8(raw);
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"}, {".ico", "image/vnd.microsoft.icon"}, {".webp", "image/webp"},
      {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext;
    for (char c : key.substr(dot)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& [e, m] : types)
      if (e == ext) return m;
  }
  return "application/octet-stream";
}

std::optional<Asset> AssetTable::get(std::string_view key) const {
  auto it = std::ranges::find(entries_, key, &AssetEntry::key);
  if (it == entries_.end()) return std::nullopt;
  std::string bytes(it->size, '\0');
  std::size_t out_size = bytes.size();
  auto rc = BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &out_size,
                                    reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->size) return std::nullopt;
  return Asset{std::string(key), std::move(bytes), mime_type_for(key)};
}

std::optional<Asset> AssetTable::lookup(std::string_view request_path) const {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_path(request_path);
  if (path.empty()) path = "index.html";
  else if (path.starts_with('/')) path.erase(0, 1);
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (auto& key : candidates)
    if (auto a = get(key)) return a;
  return std::nullopt;
}

}  // namespace brimvale::shell
