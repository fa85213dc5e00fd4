#include "json/record.h"

#include <fmt/format.h>

namespace brimvale::json {

std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count) {
  // The found text is named (it is a short enumerated field); it is escaped and cut so that
  // neither control characters nor a long pasted value end up in a log line.
  std::string shown;
  for (unsigned char c : found.substr(0, 40)) {
    if (c == '`' || c == '\\') shown += '\\';
    if (c < 0x20 || c == 0x7F) shown += fmt::format("\\x{:02x}", c);
    else shown += static_cast<char>(c);
  }
  if (found.size() > 40) shown += "...";
  std::string out = "unknown variant `" + shown + "`, expected ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += i + 1 == count ? " or " : ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

}  // namespace brimvale::json
