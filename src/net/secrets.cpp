#include "net/secrets.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "net/http.h"
#include "net/url.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace brimvale::net {

namespace {

constexpr std::string_view kHidden = "***";
// A secret cut off by the end of a text is hidden once this many of its characters are there.
constexpr std::size_t kCutCharacters = 4;

// The value of `digits` hexadecimal digits at text[at], or none.
std::optional<char32_t> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int v = text::hex_value(text[at + k]);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(v);
  }
  return value;
}

// Where the character's bytes end when each is written as itself or percent-encoded (a blank also
// as "+"); a "%" may be either.
void url_unit_ends(std::string_view text, std::size_t at, std::string_view bytes, std::vector<std::size_t>& out) {
  std::vector<std::size_t> here{at}, next;
  for (const char byte : bytes) {
    next.clear();
    for (const auto p : here) {
      if (p >= text.size()) continue;
      if (text[p] == byte || (byte == ' ' && text[p] == '+')) next.push_back(p + 1);
      const auto value = text[p] == '%' ? hex_at(text, p + 1, 2) : std::nullopt;
      if (value && *value == static_cast<unsigned char>(byte)) next.push_back(p + 3);
    }
    if (next.empty()) return;
    std::swap(here, next);
  }
  out.insert(out.end(), here.begin(), here.end());
}

// A JSON string escape of the code point: \uXXXX (a surrogate pair above U+FFFF) or a short one.
std::size_t json_unit_at(std::string_view text, std::size_t at, char32_t cp) {
  if (at + 1 >= text.size() || text[at] != '\\') return 0;
  const char e = text[at + 1];
  constexpr std::pair<char, char32_t> kShort[] = {{'"', U'"'}, {'\\', U'\\'}, {'/', U'/'}, {'b', U'\b'},
                                                  {'f', U'\f'}, {'n', U'\n'}, {'r', U'\r'}, {'t', U'\t'}};
  for (const auto& [letter, value] : kShort)
    if (e == letter) return cp == value ? 2 : 0;
  if (e != 'u') return 0;
  const auto first = hex_at(text, at + 2, 4);
  if (!first) return 0;
  if (cp < 0x10000) return *first == cp ? 6 : 0;
  const char32_t high = 0xD800 + ((cp - 0x10000) >> 10), low = 0xDC00 + ((cp - 0x10000) & 0x3FF);
  if (*first != high || at + 8 > text.size() || text[at + 6] != '\\' || text[at + 7] != 'u') return 0;
  const auto second = hex_at(text, at + 8, 4);
  return second && *second == low ? 12 : 0;
}

// An HTML character reference to the code point: &#NN; &#xHH; or a named one.
std::size_t html_unit_at(std::string_view text, std::size_t at, char32_t cp) {
  const std::string_view rest = text.substr(std::min(at, text.size()));
  if (!rest.starts_with('&')) return 0;
  constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"&amp;", U'&'}, {"&lt;", U'<'}, {"&gt;", U'>'}, {"&quot;", U'"'}, {"&apos;", U'\''}};
  for (const auto& [name, value] : kNamed)
    if (rest.starts_with(name)) return cp == value ? name.size() : 0;
  if (!rest.starts_with("&#")) return 0;
  const bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
  std::size_t i = hex ? 3 : 2;
  char32_t value = 0;
  const std::size_t first_digit = i;
  for (; i < rest.size() && i < first_digit + 8; ++i) {
    const int v = hex ? text::hex_value(rest[i]) : (text::is_digit(rest[i]) ? rest[i] - '0' : -1);
    if (v < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(v);
  }
  if (i == first_digit || i >= rest.size() || rest[i] != ';') return 0;
  return value == cp ? i + 1 : 0;
}

// Where each way of writing the character (its bytes, its code point when they are well-formed)
// that starts at text[at] ends; several ways may match.
void unit_ends(std::string_view text, std::size_t at, std::string_view bytes, std::optional<char32_t> code_point,
               std::vector<std::size_t>& out) {
  url_unit_ends(text, at, bytes, out);
  if (!code_point) return;
  if (const auto n = json_unit_at(text, at, *code_point)) out.push_back(at + n);
  if (const auto n = html_unit_at(text, at, *code_point)) out.push_back(at + n);
}

}  // namespace

// The end of the secret written at text[at], the furthest where ways of writing it differ in
// length; or, with `cut`, the end of the text when that ends within the secret after enough of it.
// Every place reachable after each character is followed at once, so no text costs more than its
// length times the secret's.
std::optional<std::size_t> Secrets::match_at(std::string_view text, std::size_t at, const Secret& secret,
                                             bool cut) const {
  // Every way of writing a character begins with its first byte or with one of these.
  if (text[at] != secret.text.front() && std::string_view("%+\\&").find(text[at]) == std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::size_t> here{at}, next;
  for (std::size_t u = 0; u < secret.units.size(); ++u) {
    if (cut && u >= kCutCharacters && std::ranges::find(here, text.size()) != here.end()) return text.size();
    const Unit& unit = secret.units[u];
    next.clear();
    for (const auto place : here)
      unit_ends(text, place, std::string_view(secret.text).substr(unit.at, unit.length), unit.code_point, next);
    if (next.empty()) return std::nullopt;
    std::ranges::sort(next);
    next.erase(std::unique(next.begin(), next.end()), next.end());
    std::swap(here, next);
  }
  return here.back();
}

Secrets Secrets::of(const Request& request) {
  Secrets secrets;
  for (const auto& part : detail::url_credentials(request.url)) secrets.add(part);
  for (const auto& header : request.headers) {
    if (!header.credential()) continue;
    const auto blank = header.value.find(' ');
    const bool scheme_word = text::iequals(header.name, "Authorization") && blank != std::string::npos;
    secrets.add(scheme_word ? std::string_view(header.value).substr(blank + 1) : std::string_view(header.value));
  }
  for (const auto& secret : request.secrets) secrets.add(secret);
  return secrets;
}

Secrets& Secrets::add(std::string_view secret) {
  if (secret.empty() || std::ranges::any_of(secrets_, [&](const Secret& s) { return s.text == secret; })) return *this;
  Secret added{std::string(secret), {}};
  for (std::size_t i = 0; i < secret.size();) {
    const int n = text::utf8_sequence_at(secret, i);
    const auto length = static_cast<std::size_t>(n > 0 ? n : 1);
    std::optional<char32_t> cp;
    if (n > 0) {
      const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(secret[i + k]); };
      char32_t value = n == 1 ? b(0) : n == 2 ? b(0) & 0x1F : n == 3 ? b(0) & 0x0F : b(0) & 0x07;
      for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (b(k) & 0x3F);
      cp = value;
    }
    added.units.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(length), cp});
    i += length;
  }
  const auto place = std::ranges::find_if(secrets_, [&](const Secret& s) { return s.units.size() < added.units.size(); });
  secrets_.insert(place, std::move(added));
  return *this;
}

Secrets& Secrets::add(const Secrets& other) {
  for (const auto& secret : other.secrets_) add(secret.text);
  return *this;
}

std::string Secrets::hide(std::string_view text, bool cut) const {
  if (secrets_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::optional<std::size_t> end;
    for (const auto& secret : secrets_)
      if ((end = match_at(text, i, secret, cut))) break;
    if (end) {
      out += kHidden;
      i = *end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace brimvale::net
