/*
 * Looks up members by linear scan of the text-ordered list and words the kinds and positions used
 * in error messages.
 */
#include "json/value.h"

#include <fmt/format.h>

namespace brimvale::json {

const Value* Value::find(std::string_view key) const {
  if (auto* o = object())
    for (auto& m : *o)
      if (m.key == key) return &m.value;
  return nullptr;
}

std::size_t Value::count(std::string_view key) const {
  std::size_t n = 0;
  if (auto* o = object())
    for (auto& m : *o) n += m.key == key;
  return n;
}

std::string_view Value::kind_name() const {
  // The case numbers are positions in the variant's list of alternatives, so reordering that list
  // means renumbering here.
  switch (data.index()) {
    case 0: return "null";
    case 1: return "a boolean";
    case 2:
    case 3: return "an integer";
    case 4: return "a fraction";
    case 5: return "a string";
    case 6: return "an array";
    default: return "an object";
  }
}

std::string at(Pos pos) { return fmt::format(" at line {} column {}", pos.line, pos.column); }

std::string ParseError::message() const { return what + at(pos); }

}  // namespace brimvale::json
