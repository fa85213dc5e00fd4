/*
 * Turns a bundle path into the program to execute. A regular file is returned as it is, while a
 * folder is resolved through the executable name in its Info.plist, or through its own name when
 * the plist gives none. The name is then checked under Contents/MacOS. The property list is
 * searched as plain text, not parsed as XML, and failures come back as text that starts with the
 * bundle's path.
 */
#include "launch/bundle.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/atomic_file.h"

namespace brimvale::launch {

namespace {

constexpr std::size_t kMaxPlistBytes = 1 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string decode_entities(std::string_view s) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // A single pass that doesn't look at its own output again, so "&amp;lt;" becomes "&lt;" and not
  // "<". An ampersand that starts none of the five names is copied unchanged.
  for (std::size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&')
      for (auto& [name, c] : entities)
        if (s.substr(i).starts_with(name)) {
          out += c;
          i += name.size();
          done = true;
          break;
        }
    if (!done) out += s[i++];
  }
  return out;
}

// A file name of the bundle's own, never a path that leads elsewhere.
bool plain_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; a view made from the bare literal would
  // end before it and look for the slash alone.
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool executable_file(const std::filesystem::path& p) {
  struct stat st {};
  // The regular file test is needed because a folder with search permission passes X_OK too.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> plist_string(std::string_view xml, std::string_view key) {
  const std::string tag = fmt::format("<key>{}</key>", key);
  const auto at = xml.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = xml.substr(at + tag.size());
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  constexpr std::string_view open = "<string>", close = "</string>";
  // Only blanks may stand between the key and its string, so a value of another type gives none
  // instead of a later key's string.
  if (!rest.starts_with(open)) return std::nullopt;
  rest.remove_prefix(open.size());
  const auto end = rest.find(close);
  if (end == std::string_view::npos) return std::nullopt;
  return decode_entities(rest.substr(0, end));
}

std::expected<std::filesystem::path, std::string> bundle_executable(const std::filesystem::path& bundle) {
  struct stat st {};
  if (::stat(bundle.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: no such bundle", bundle.string()));
  if (S_ISREG(st.st_mode)) {
    if (::access(bundle.c_str(), X_OK) != 0) return std::unexpected(fmt::format("{}: not executable", bundle.string()));
    return bundle;
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: neither a bundle nor a program", bundle.string()));

  // Info.plist comes from the game's archive: anything but a small regular file is refused before a
  // byte is read. One that cannot be read for another reason names nothing, as one that is missing.
  std::string name;
  auto plist = fs::read_regular_file(bundle / "Contents" / "Info.plist", kMaxPlistBytes);
  if (!plist && plist.error().kind == fs::BoundedReadError::Kind::TooLarge)
    return std::unexpected(fmt::format("{}: Info.plist is too large", bundle.string()));
  if (!plist && plist.error().kind == fs::BoundedReadError::Kind::NotRegular)
    return std::unexpected(fmt::format("{}: Info.plist is not a regular file", bundle.string()));
  if (plist && !plist->missing) {
    if (auto named = plist_string(plist->content, "CFBundleExecutable")) {
      if (!plain_name(*named))
        return std::unexpected(fmt::format("{}: Info.plist names an invalid executable", bundle.string()));
      name = std::move(*named);
    }
  }
  // Reached with no name when the plist is missing, unreadable or lacks the key; a key with an
  // empty string was already refused by plain_name. The folder "Foo.app" then gives "Foo".
  if (name.empty()) {
    name = bundle.filename().string();
    if (name.ends_with(".app")) name.resize(name.size() - 4);
  }
  auto exe = bundle / "Contents" / "MacOS" / name;
  if (!executable_file(exe)) return std::unexpected(fmt::format("{}: no executable at Contents/MacOS/{}", bundle.string(), name));
  return exe;
}

}  // namespace brimvale::launch
