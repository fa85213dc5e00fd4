/*
 * Turns a request path into one of the compiled-in entries and unpacks it. lookup() decodes the
 * path and builds candidate keys, get() finds and decompresses the first that works, and
 * mime_type_for() labels the result by the key that matched, not by the path requested. The
 * entries are only read, and each Asset owns its own bytes.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

#include "text/ascii.h"
#include "text/utf8.h"

namespace brimvale::shell {

std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path: "%41" gives 4 * 16 + 1 = 65, "A", while a cut-off "%4"
    // or a non-hex "%zz" is kept as written.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = text::hex_value(path[i + 1]), lo = text::hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += path[i];
  }
  // Checked only once all bytes are joined, since a character such as "%C3%A9" spans two escapes.
  return text::lossy_utf8(raw);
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
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension and gets the
  // fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = text::ascii_lowered(key.substr(dot));
        for (auto& [e, m] : types)
      if (e == ext) return m;
  }
  return "application/octet-stream";
}

std::optional<Asset> AssetTable::get(std::string_view key) const {
  auto it = std::ranges::find(entries_, key, &AssetEntry::key);
  if (it == entries_.end()) return std::nullopt;
  std::string bytes(it->size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written; a result shorter than
  // the declared size is refused too.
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
  // "/docs/" has become "docs" here, giving "/docs", "/docs.html", "/docs/index.html", then the
  // start page, so an unknown path still yields "/index.html" if that entry unpacks.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (auto& key : candidates)
    if (auto a = get(key)) return a;
  return std::nullopt;
}

}  // namespace brimvale::shell
