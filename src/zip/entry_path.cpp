/*
 * Turns an entry name into the list of components to walk below the destination, using text alone
 * and never the disk.
 */
#include "zip/entry_path.h"

#include "zip/errors.h"

namespace brimvale::zip::detail {

std::expected<std::vector<std::string_view>, Error> split_entry_path(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return invalid(kInvalidPath);
  if (name.find('\0') != std::string_view::npos) return invalid(kInvalidPath);
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    std::size_t cut = name.find_first_of("/\\");
    std::string_view part = name.substr(0, cut);
    name = cut == std::string_view::npos ? std::string_view{} : name.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    // "a/../b" gives just b, while "a/../../b" finds the list empty at the second ".." and fails.
    if (part == "..") {
      if (parts.empty()) return invalid(kInvalidPath);
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

}  // namespace brimvale::zip::detail
