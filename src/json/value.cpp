#include "json/value.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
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

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string at(Pos pos) { return fmt::format(" at line {} column {}", pos.line, pos.column); }

std::string ParseError::message() const { return what + at(pos); }

namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Value, ParseError> document() {
    skip_ws();
    if (i_ == s_.size()) return fail("EOF while parsing a value");
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (i_ != s_.size()) {
      advance();
      return fail("trailing characters");
    }
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  Pos pos_;

  std::unexpected<ParseError> fail(std::string what) const { return std::unexpected(ParseError{std::move(what), pos_}); }

  void advance() {
    if (s_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) advance();
  }

  bool eat(std::string_view word) {
    for (char c : word) {
      if (i_ == s_.size() || s_[i_] != c) return false;
      advance();
    }
    return true;
  }

  Value done(decltype(Value::data) d) { return Value{std::move(d), pos_}; }

  std::expected<Value, ParseError> value(int depth) {
    if (i_ == s_.size()) return fail("EOF while parsing a value");
    switch (s_[i_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        auto str = string();
        if (!str) return std::unexpected(str.error());
        return done(std::move(*str));
      }
      case 't':
        if (eat("true")) return done(true);
        return fail("expected value");
      case 'f':
        if (eat("false")) return done(false);
        return fail("expected value");
      case 'n':
        if (eat("null")) return done(Null{});
        return fail("expected value");
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return number();
        advance();
        return fail("expected value");
    }
  }

  std::expected<Value, ParseError> number() {
    std::size_t start = i_;
    bool fraction = false;
    if (s_[i_] == '-') advance();
    if (i_ == s_.size()) return fail("EOF while parsing a value");
    if (s_[i_] == '0') {
      advance();
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) advance();
    } else {
      return fail("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      fraction = true;
      advance();
      if (i_ == s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return fail("invalid number");
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) advance();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      fraction = true;
      advance();
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) advance();
      if (i_ == s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return fail("invalid number");
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) advance();
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (!fraction) {
      std::int64_t v = 0;
      if (auto r = std::from_chars(b, e, v); r.ec == std::errc() && r.ptr == e) return done(v);
      std::uint64_t u = 0;
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) return done(u);
    }
    // Integers beyond 64 bits and fractions: a double, like every JSON reader does.
    std::string tmp(b, e);
    double d = std::strtod(tmp.c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number out of range");
    return done(d);
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::expected<std::uint32_t, ParseError> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ == s_.size()) return fail("EOF while parsing a string");
      char c = s_[i_];
      advance();
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail("invalid escape");
    }
    return v;
  }

  // Length of the valid UTF-8 sequence starting at i_, or 0.
  std::size_t utf8_len() const {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    std::size_t left = s_.size() - i_;
    unsigned char c = u(0);
    auto cont = [&](std::size_t k) { return k < left && (u(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && u(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && u(1) >= 0xA0) return 0;  // surrogates
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && u(1) < 0x90) return 0;
      if (c == 0xF4 && u(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  std::expected<std::string, ParseError> string() {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (i_ == s_.size()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (i_ == s_.size()) return fail("EOF while parsing a string");
        char e = s_[i_];
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto cp = hex4();
            if (!cp) return std::unexpected(cp.error());
            std::uint32_t v = *cp;
            if (v >= 0xDC00 && v <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
            if (v >= 0xD800 && v <= 0xDBFF) {
              if (!eat("\\u")) return fail("unexpected end of hex escape");
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              v = 0x10000 + ((v - 0xD800) << 10) + (*lo - 0xDC00);
            }
            put_utf8(out, v);
            break;
          }
          default: return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        advance();
        continue;
      }
      std::size_t n = utf8_len();
      if (n == 0) {
        advance();
        return fail("invalid unicode code point");
      }
      out.append(s_.substr(i_, n));
      for (std::size_t k = 0; k < n; ++k) {
        ++i_;
      }
      ++pos_.column;
    }
  }

  std::expected<Value, ParseError> array(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    advance();
    Array items;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      advance();
      return done(std::move(items));
    }
    for (;;) {
      skip_ws();
      auto v = value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      skip_ws();
      if (i_ == s_.size()) return fail("EOF while parsing a list");
      char c = s_[i_];
      advance();
      if (c == ']') return done(std::move(items));
      if (c != ',') return fail("expected `,` or `]`");
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ']') return fail("trailing comma");
    }
  }

  std::expected<Value, ParseError> object(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    advance();
    Object members;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      advance();
      return done(std::move(members));
    }
    for (;;) {
      skip_ws();
      if (i_ == s_.size()) return fail("EOF while parsing an object");
      if (s_[i_] != '"') {
        advance();
        return fail("key must be a string");
      }
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (i_ == s_.size()) return fail("EOF while parsing an object");
      if (s_[i_] != ':') {
        advance();
        return fail("expected `:`");
      }
      advance();
      skip_ws();
      auto v = value(depth + 1);
      if (!v) return v;
      members.push_back(Member{std::move(*key), std::move(*v)});
      skip_ws();
      if (i_ == s_.size()) return fail("EOF while parsing an object");
      char c = s_[i_];
      advance();
      if (c == '}') return done(std::move(members));
      if (c != ',') return fail("expected `,` or `}`");
      skip_ws();
      if (i_ < s_.size() && s_[i_] == '}') return fail("trailing comma");
    }
  }
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).document(); }

}  // namespace brimvale::json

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

namespace brimvale::json {

nlohmann::ordered_json to_nlohmann(const Value& v) {
  using J = nlohmann::ordered_json;
  return std::visit(
      [](const auto& x) -> J {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) return J(nullptr);
        else if constexpr (std::is_same_v<T, Array>) {
          J a = J::array();
          for (auto& i : x) a.push_back(to_nlohmann(i));
          return a;
        } else if constexpr (std::is_same_v<T, Object>) {
          J o = J::object();
          for (auto& m : x) o[m.key] = to_nlohmann(m.value);
          return o;
        } else return J(x);
      },
      v.data);
}

}  // namespace brimvale::json
