// Reading a document one of whose lists is too long to be held as JSON values.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "json/value.h"

namespace brimvale::json {

// parse(), except that the elements of the array under `key` in the top-level object (its first
// occurrence) are handed to `take` one at a time as they are read and not kept: in the document
// that array is empty.
using TakeElement = std::function<void(Value&& element)>;
std::expected<Value, ParseError> parse_taking(std::string_view text, std::string_view key, const TakeElement& take);

}  // namespace brimvale::json
