// Reading RFC 3339 date-times as services write them, keeping the offset they were written in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::config {

struct DateTimeOffset {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string fraction;     // the digits after the full stop as written (at most 9), may be empty
  int offset_minutes = 0;   // east of UTC; "Z" is 0
};

// "2025-03-01T09:05:00Z", "2025-03-01t10:05:00.25+01:00": none unless the whole text is a valid
// RFC 3339 date-time with an offset.
std::optional<DateTimeOffset> parse_rfc3339(std::string_view text);

}  // namespace brimvale::config
