// Entry names as text: the archive stores them as UTF-8 (flag bit 11), as CP437, or with an
// Info-ZIP Unicode path extra field beside a legacy name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::zip::detail {

bool is_valid_utf8(std::string_view text);

// The UTF-8 name of an entry from its stored bytes, flags and central extra fields.
std::string decode_entry_name(std::string_view stored, std::uint16_t flags,
                              std::span<const std::byte> extra);

}  // namespace brimvale::zip::detail
