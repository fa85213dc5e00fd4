// The page's files, compiled into the program Brotli-compressed and looked up by request path.
// Nothing is ever served from the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::shell {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-abc.js", ...
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed
};

struct Asset {
  std::string key;
  std::string bytes;
  std::string_view mime;
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  explicit constexpr AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The request path's file: the path without one trailing "/", percent-decoded, "index.html" when
  // empty; tried as is, then with ".html", then with "/index.html", then "/index.html" itself. None
  // found (or an entry that fails to decompress) gives none.
  std::optional<Asset> lookup(std::string_view request_path) const;

  // The entry of one exact key, decompressed.
  std::optional<Asset> get(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// Percent-decoding of a path; bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// The MIME type served for a key, by its extension.
std::string_view mime_type_for(std::string_view key);

}  // namespace brimvale::shell
