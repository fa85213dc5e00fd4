// A JSON document model that keeps what a strict record reader needs and nlohmann::json drops:
// duplicate object keys, the integer/fraction distinction, and where each value ended in the text
// (so error descriptions can point at a line and column without quoting the input).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "text/utf8.h"

namespace brimvale::json {

struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

struct Value;
using Array = std::vector<Value>;
struct Member;
using Object = std::vector<Member>;  // text order, duplicates kept

struct Null {};

struct Value {
  // Integers that fit are signed; only integers above INT64_MAX are held as unsigned.
  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data;
  Pos end;  // where reading stopped after this value

  bool is_null() const { return std::holds_alternative<Null>(data); }
  bool is_object() const { return std::holds_alternative<Object>(data); }
  const Object* object() const { return std::get_if<Object>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }

  // First member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
  // Number of members with this key.
  std::size_t count(std::string_view key) const;
  // "null", "a boolean", "an integer", "a fraction", "a string", "an array", "an object".
  std::string_view kind_name() const;
};

struct Member {
  std::string key;
  Value value;
};

// Description of a reading fault. Never contains any part of the input.
struct ParseError {
  std::string what;
  Pos pos;
  std::string message() const;  // "<what> at line L column C"
};

// Parses exactly one JSON value surrounded by optional white space. Strict RFC 8259: valid
// UTF-8 only, no comments, no trailing commas, nesting limited to 128 levels.
std::expected<Value, ParseError> parse(std::string_view text);

std::string at(Pos pos);  // " at line L column C"

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
using text::valid_utf8;

}  // namespace brimvale::json

#include <nlohmann/json.hpp>

namespace brimvale::json {
// The same document as an nlohmann value (duplicate keys: the last one wins, as JavaScript does).
nlohmann::ordered_json to_nlohmann(const Value& v);
}  // namespace brimvale::json
