// Names and sizes of a download: where it goes and how big the server says it is.
#include <algorithm>

#include "config/paths.h"
#include "text/number.h"
#include "update/download.h"

namespace brimvale::update {

namespace {

std::string_view trim(std::string_view s) {
  const auto ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string_view last_component(std::string_view s) {
  const auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// A NUL would cut the name short at the system call, making the partial file and the archive one.
bool usable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}

// Digits only, one leading "+" allowed, no overflow.
std::optional<std::uint64_t> parse_length(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return text::parse_integer<std::uint64_t>(s);
}

}  // namespace

std::filesystem::path downloads_dir(Branch branch) {
  return config::launcher_dir() / "downloads" / std::string(branch_name(branch));
}

std::filesystem::path partial_path(const std::filesystem::path& archive) {
  auto p = archive;
  p += ".partial";
  return p;
}

std::string local_download_filename(const Manifest& manifest) {
  if (manifest.filename) {
    const auto name = last_component(trim(*manifest.filename));
    if (usable(name)) return std::string(name);
  }
  // A user name and password in the address stay out of the name, and so out of the downloads
  // folder and the log lines that show the archive's path ("http://user:pw@host" gives "host").
  const std::string bare = net::without_user_information(manifest.url);
  std::string_view url = bare;
  url = url.substr(0, url.find_first_of("?#"));
  const auto name = last_component(url);
  return usable(name) ? std::string(name) : "download.zip";
}

std::uint64_t total_bytes_from_response(const net::Headers& headers, std::uint64_t size_bytes, bool resuming,
                                        std::uint64_t existing) {
  if (!resuming) return headers.content_length().value_or(size_bytes);
  const auto fallback = std::max(existing, size_bytes);
  const auto range = headers.get("Content-Range");
  if (!range) return fallback;
  const bool visible = std::ranges::all_of(*range, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!visible) return fallback;
  const auto slash = range->rfind('/');
  return parse_length(slash == std::string_view::npos ? *range : range->substr(slash + 1)).value_or(fallback);
}

}  // namespace brimvale::update
