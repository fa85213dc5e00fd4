// Strict records: each record type is declared once as data (its keys, in order) and read and
// written by the same rules everywhere (settings, state files, manifests, service replies).
//
// Reading: exact keys; a declared key given twice fails; a value of another type fails (null only
// for optional fields); integers must be integers in range; undeclared keys are ignored; a missing
// key fails unless the field has a default (the member's initial value) or is optional.
// Writing: every field in declaration order, none as null.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.h"

namespace brimvale::json {

using Out = nlohmann::ordered_json;

struct DecodeError {
  std::string what;
  Pos pos;
  std::string message() const { return what + at(pos); }
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

inline std::unexpected<DecodeError> type_error(const Value& v, std::string_view expected) {
  return std::unexpected(DecodeError{"invalid type: " + std::string(v.kind_name()) + ", expected " + std::string(expected), v.end});
}

// Codec<T>: decode(const Value&) -> Decoded<T>; encode(const T&) -> Out.
template <class T, class = void>
struct Codec;

template <>
struct Codec<bool> {
  static Decoded<bool> decode(const Value& v) {
    if (auto* b = std::get_if<bool>(&v.data)) return *b;
    return type_error(v, "a boolean");
  }
  static Out encode(bool b) { return b; }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view expected() {
    constexpr std::string_view signed_names[] = {"a signed 8-bit integer", "a signed 16-bit integer",
                                                 "a signed 32-bit integer", "a signed 64-bit integer"};
    constexpr std::string_view unsigned_names[] = {"an unsigned 8-bit integer", "an unsigned 16-bit integer",
                                                   "an unsigned 32-bit integer", "an unsigned 64-bit integer"};
    constexpr std::size_t width = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
    return std::is_signed_v<I> ? signed_names[width] : unsigned_names[width];
  }
  static Decoded<I> decode(const Value& v) {
    if (auto* s = std::get_if<std::int64_t>(&v.data)) {
      if (std::in_range<I>(*s)) return static_cast<I>(*s);
    } else if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
      if (std::in_range<I>(*u)) return static_cast<I>(*u);
    } else {
      return type_error(v, expected());
    }
    return std::unexpected(DecodeError{"invalid value: integer out of range, expected " + std::string(expected()), v.end});
  }
  static Out encode(I i) { return i; }
};

template <>
struct Codec<double> {
  static Decoded<double> decode(const Value& v) {
    if (auto* d = std::get_if<double>(&v.data)) return *d;
    if (auto* s = std::get_if<std::int64_t>(&v.data)) return static_cast<double>(*s);
    if (auto* u = std::get_if<std::uint64_t>(&v.data)) return static_cast<double>(*u);
    return type_error(v, "a number");
  }
  static Out encode(double d) { return d; }
};

template <>
struct Codec<std::string> {
  static Decoded<std::string> decode(const Value& v) {
    if (auto* s = v.string()) return *s;
    return type_error(v, "a string");
  }
  static Out encode(const std::string& s) { return s; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Decoded<std::optional<T>> decode(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::decode(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
  static Out encode(const std::optional<T>& o) { return o ? Codec<T>::encode(*o) : Out(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Decoded<std::vector<T>> decode(const Value& v) {
    auto* a = v.array();
    if (!a) return type_error(v, "an array");
    std::vector<T> out;
    out.reserve(a->size());
    for (auto& item : *a) {
      auto r = Codec<T>::decode(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Out encode(const std::vector<T>& v) {
    Out a = Out::array();
    for (auto& item : v) a.push_back(Codec<T>::encode(item));
    return a;
  }
};

// A JSON object read as a map from its keys; a key given twice fails. Written in key order.
template <class T>
struct Codec<std::map<std::string, T, std::less<>>> {
  using Map = std::map<std::string, T, std::less<>>;
  static Decoded<Map> decode(const Value& v) {
    auto* obj = v.object();
    if (!obj) return type_error(v, "a map");
    Map out;
    for (auto& m : *obj) {
      auto r = Codec<T>::decode(m.value);
      if (!r) return std::unexpected(r.error());
      if (!out.emplace(m.key, std::move(*r)).second)
        return std::unexpected(DecodeError{"duplicate map key", m.value.end});
    }
    return out;
  }
  static Out encode(const Map& map) {
    Out o = Out::object();
    for (auto& [key, value] : map) o[key] = Codec<T>::encode(value);
    return o;
  }
};

// Enumerations written as fixed names: specialise EnumNames<E> with
//   static constexpr std::array<std::string_view, N> names{...};  (in the order of E's values)
template <class E>
struct EnumNames;

template <class E>
constexpr std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

template <class E>
constexpr std::optional<E> enum_from(std::string_view s) {
  for (std::size_t i = 0; i < EnumNames<E>::names.size(); ++i)
    if (EnumNames<E>::names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count);

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static Decoded<E> decode(const Value& v) {
    auto* s = v.string();
    if (!s) return type_error(v, "a string");
    if (auto e = enum_from<E>(*s)) return *e;
    return std::unexpected(DecodeError{unknown_variant(*s, EnumNames<E>::names.data(), EnumNames<E>::names.size()), v.end});
  }
  static Out encode(E e) { return std::string(enum_name(e)); }
};

// ---- records ----

enum class Presence { Required, Defaulted };

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*m) { return {key, m, Presence::Required}; }
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*m) { return {key, m, Presence::Defaulted}; }
// Optional fields (std::optional members) read a missing key or null as none.
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*m) { return {key, m, Presence::Defaulted}; }

// Specialise RecordFields<T> with `static constexpr auto fields = std::make_tuple(...)` and
// `static constexpr std::string_view name = "struct Foo";`.
template <class T>
struct RecordFields;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordFields<T>::fields)>> : std::true_type {};

template <class T>
struct Codec<T, std::enable_if_t<is_record<T>::value>> {
  static Decoded<T> decode(const Value& v) {
    auto* obj = v.object();
    if (!obj) return type_error(v, RecordFields<T>::name);
    constexpr auto& fields = RecordFields<T>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    T out{};
    std::array<bool, n> seen{};
    std::optional<DecodeError> err;
    for (auto& m : *obj) {
      if (err) break;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((std::get<I>(fields).key == m.key ? (decode_field<I>(out, m, seen, err), true) : false) || ...);
      }(std::make_index_sequence<n>{});
    }
    if (err) return std::unexpected(*err);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((!seen[I] && std::get<I>(fields).presence == Presence::Required && !is_optional<I>()
                  ? (err = DecodeError{"missing field `" + std::string(std::get<I>(fields).key) + "`", v.end}, true)
                  : false) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (err) return std::unexpected(*err);
    return out;
  }

  static Out encode(const T& t) {
    Out o = Out::object();
    std::apply([&](auto&... f) { ((o[std::string(f.key)] = codec_of(t.*(f.member)).encode(t.*(f.member))), ...); },
               RecordFields<T>::fields);
    return o;
  }

 private:
  template <class M>
  static Codec<M> codec_of(const M&) { return {}; }

  template <std::size_t I>
  static constexpr bool is_optional() {
    using F = std::decay_t<decltype(std::get<I>(RecordFields<T>::fields))>;
    return is_optional_member(static_cast<F*>(nullptr));
  }
  template <class TT, class M>
  static constexpr bool is_optional_member(Field<TT, M>*) { return is_opt<M>::value; }
  template <class M> struct is_opt : std::false_type {};
  template <class M> struct is_opt<std::optional<M>> : std::true_type {};

  template <std::size_t I, std::size_t N>
  static void decode_field(T& out, const Member& m, std::array<bool, N>& seen, std::optional<DecodeError>& err) {
    auto& f = std::get<I>(RecordFields<T>::fields);
    if (seen[I]) {
      err = DecodeError{"duplicate field `" + std::string(f.key) + "`", m.value.end};
      return;
    }
    seen[I] = true;
    using M = std::decay_t<decltype(out.*(f.member))>;
    auto r = Codec<M>::decode(m.value);
    if (!r) err = r.error();
    else out.*(f.member) = std::move(*r);
  }
};

// Convenience: parse text and decode a T; any fault is one description with line and column.
template <class T>
std::expected<T, std::string> read(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error().message());
  auto r = Codec<T>::decode(*v);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

template <class T>
Out to_json(const T& t) { return Codec<T>::encode(t); }

// The on-disk form of state files: 2-space indent, no newline at the end.
template <class T>
std::string write_pretty(const T& t) { return to_json(t).dump(2); }

// The same text handed over in pieces, the elements of a record's list fields one at a time, so
// that a record with a list of a hundred thousand elements is never held as one JSON value or text.
using Pieces = std::function<void(std::string_view)>;

namespace detail {

template <class M> struct is_list : std::false_type {};
template <class M> struct is_list<std::vector<M>> : std::true_type {};
template <class M> struct is_maybe : std::false_type {};
template <class M> struct is_maybe<std::optional<M>> : std::true_type {};

// A value's pretty text, its lines after the first moved right by `indent` (a JSON text holds a
// line break only between its tokens).
inline void put_indented(const Pieces& out, std::string_view text, std::size_t indent) {
  const std::string pad = "\n" + std::string(indent, ' ');
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\n', at);
    out(text.substr(at, end - at));
    if (end == std::string_view::npos) return;
    out(pad);
    at = end + 1;
  }
}

template <class M>
void put_value(const Pieces& out, const M& value, std::size_t indent) {
  if constexpr (is_list<M>::value) {
    if (value.empty()) return out("[]");
    const std::string pad(indent + 2, ' ');
    out("[\n");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out(",\n");
      out(pad);
      put_value(out, value[i], indent + 2);
    }
    out("\n");
    out(std::string(indent, ' '));
    out("]");
  } else if constexpr (is_maybe<M>::value) {
    if (!value) return out("null");
    put_value(out, *value, indent);
  } else {
    put_indented(out, Codec<M>::encode(value).dump(2), indent);
  }
}

}  // namespace detail

template <class T>
void write_pretty(const T& t, const Pieces& out) {
  out("{");
  bool first = true;
  std::apply(
      [&](auto&... f) {
        ((out(std::exchange(first, false) ? "\n  " : ",\n  "), out(Out(std::string(f.key)).dump()), out(": "),
          detail::put_value(out, t.*(f.member), 2)),
         ...);
      },
      RecordFields<T>::fields);
  out("\n}");
}

}  // namespace brimvale::json
