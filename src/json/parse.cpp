// The strict reader of JSON text: RFC 8259 only, positions for every value and fault.
#include "json/value.h"

#include <utility>

#include "json/parse_taking.h"

#include "text/ascii.h"
#include "text/number.h"
#include "text/utf8.h"

namespace brimvale::json {

namespace {

// Bounds the recursion, and with it the stack that hostile nesting can use. The outermost
// container has depth 0, so 128 nested ones pass and the 129th is refused.
constexpr int kMaxDepth = 128;

// Recursive descent over one text, one instance per document. i_ and pos_ move together, and a
// method that succeeds leaves them just behind what it read. The first fault ends the parse: it is
// handed up unchanged through the callers.
class Parser {
 public:
  explicit Parser(std::string_view text, std::string_view take_key = {}, const TakeElement* take = nullptr)
      : s_(text), take_key_(take_key), take_(take) {}

  std::expected<Value, ParseError> document() {
    skip_ws();
    if (i_ == s_.size()) return fail("EOF while parsing a value");
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (i_ != s_.size()) {
      // Steps over the offending character so that the reported position counts it; other faults
      // that blame a character do the same.
      advance();
      return fail("trailing characters");
    }
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  Pos pos_;
  std::string_view take_key_;
  const TakeElement* take_ = nullptr;  // cleared once its array has been read

  std::unexpected<ParseError> fail(std::string what) const { return std::unexpected(ParseError{std::move(what), pos_}); }

  // Needs i_ < s_.size(). It counts one column per byte, which is why string() moves past
  // multi-byte characters by itself.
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

  // On a mismatch the cursor stays at the first differing character ("trux" stops at the x) and
  // isn't set back, so callers must treat false as a fault.
  bool eat(std::string_view word) {
    for (char c : word) {
      if (i_ == s_.size() || s_[i_] != c) return false;
      advance();
    }
    return true;
  }

  // The position stored is the cursor after reading, so a value carries where it ends, not where
  // it starts.
  Value done(decltype(Value::data) d) { return Value{std::move(d), pos_}; }

  // Expects whitespace to be skipped already; the first character alone decides the kind of value.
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
        if (s_[i_] == '-' || text::is_digit(s_[i_])) return number();
        advance();
        return fail("expected value");
    }
  }

  // Walks the JSON grammar first and converts afterwards, so forms such as "+1", ".5" or "1."
  // never reach the conversion.
  std::expected<Value, ParseError> number() {
    std::size_t start = i_;
    // Set by a point or an exponent: 1.0 and 1e2 skip the integer conversions although they are
    // whole.
    bool fraction = false;
    if (s_[i_] == '-') advance();
    if (i_ == s_.size()) return fail("EOF while parsing a value");
    if (s_[i_] == '0') {
      // No digits may follow a leading zero: in "01" the number ends after 0, and the caller then
      // refuses the 1.
      advance();
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && text::is_digit(s_[i_])) advance();
    } else {
      return fail("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      fraction = true;
      advance();
      if (i_ == s_.size() || !text::is_digit(s_[i_])) return fail("invalid number");
      while (i_ < s_.size() && text::is_digit(s_[i_])) advance();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      fraction = true;
      advance();
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) advance();
      if (i_ == s_.size() || !text::is_digit(s_[i_])) return fail("invalid number");
      while (i_ < s_.size() && text::is_digit(s_[i_])) advance();
    }
    const std::string_view token = s_.substr(start, i_ - start);
    if (!fraction) {
      // Signed comes first, so the unsigned form appears only above the signed range, from
      // 9223372036854775808 to 18446744073709551615.
      if (auto v = text::parse_integer<std::int64_t>(token)) return done(*v);
      if (auto u = text::parse_integer<std::uint64_t>(token)) return done(*u);
    }
    // Integers beyond 64 bits and fractions: a double, like every JSON reader does.
    auto d = text::parse_decimal(token);
    if (!d) return fail(d.error() == text::NumberFault::OutOfRange ? "number out of range" : "invalid number");
    return done(*d);
  }

  // Spreads the code point's bits over one to four bytes: 0x20AC gives E2 82 AC. string() has
  // already refused or joined surrogates, so none arrives here.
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
      const int digit = text::hex_value(c);
      if (digit < 0) return fail("invalid escape");
      v = (v << 4) | static_cast<std::uint32_t>(digit);
    }
    return v;
  }

  // Line breaks are excluded along with the other control characters, which lets string() add a
  // whole run to the column at once.
  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  // Reads keys as well as values, starting on the opening quote, and returns the text with its
  // escapes decoded.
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
            // Code points above 0xFFFF are escaped as two halves, high then low. A low half that
            // comes first has no partner.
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
        // A run of plain characters goes over in one piece (no line breaks in it to count).
        std::size_t end = i_ + 1;
        while (end < s_.size() && plain(static_cast<unsigned char>(s_[end]))) ++end;
        out.append(s_.substr(i_, end - i_));
        pos_.column += static_cast<std::uint32_t>(end - i_);
        i_ = end;
        continue;
      }
      const int n = text::utf8_sequence_at(s_, i_);
      if (n < 0) {
        advance();
        return fail("invalid unicode code point");
      }
      out.append(s_.substr(i_, static_cast<std::size_t>(n)));
      i_ += static_cast<std::size_t>(n);
      ++pos_.column;  // one column per character
    }
  }

  // With `take`, elements go to the callback and the returned array stays empty. Nested arrays
  // come through value(), which passes no callback, so they are kept whole.
  std::expected<Value, ParseError> array(int depth, const TakeElement* take = nullptr) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    advance();
    Array items;
    skip_ws();
    // An empty list has to be caught here, because the loop accepts a closing bracket only after
    // an element.
    if (i_ < s_.size() && s_[i_] == ']') {
      advance();
      return done(std::move(items));
    }
    for (;;) {
      skip_ws();
      auto v = value(depth + 1);
      if (!v) return v;
      // Elements are handed over before the rest is checked: for "[1,2,x" the callback has
      // received 1 and 2 by the time the parse fails.
      if (take)
        (*take)(std::move(*v));
      else
        items.push_back(std::move(*v));
      skip_ws();
      if (i_ == s_.size()) return fail("EOF while parsing a list");
      char c = s_[i_];
      advance();
      if (c == ']') return done(std::move(items));
      if (c != ',') return fail("expected `,` or `]`");
      // Looks ahead so that "[1,]" is reported as a trailing comma and not as a missing value.
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ']') return fail("trailing comma");
    }
  }

  // Members are appended in reading order without a check for repeated keys, so duplicates all
  // stay in the result.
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
      std::expected<Value, ParseError> v;
      // Only the outermost object has depth 0, so the same key deeper down is read normally. The
      // exchange clears take_ before the array is read, and a later array under that key is kept
      // as usual. A value that is no array leaves take_ set.
      if (depth == 0 && take_ && *key == take_key_ && i_ < s_.size() && s_[i_] == '[')
        v = array(depth + 1, std::exchange(take_, nullptr));
      else
        v = value(depth + 1);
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

// The parser holds only a pointer to `take`, which is enough because it is gone when this
// expression ends.
std::expected<Value, ParseError> parse_taking(std::string_view text, std::string_view key, const TakeElement& take) {
  return Parser(text, key, &take).document();
}

}  // namespace brimvale::json
