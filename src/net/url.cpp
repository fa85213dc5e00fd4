#include "net/url.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "text/ascii.h"

namespace brimvale::net::detail {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle new_handle() { return UrlHandle{curl_url(), &curl_url_cleanup}; }

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string copy{text};
  curl_free(text);
  return copy;
}

// Standard base64 with padding, as in an "Authorization: Basic" header.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

// Percent-decoded by curl's own decoder, as curl decodes a URL's user name and password before it
// sends them (an escaped control character included); the text as it is when that fails.
std::string unescaped(const std::string& text) {
  int length = 0;
  if (text.size() > INT_MAX) return text;
  char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
  if (decoded == nullptr) return text;
  std::string copy(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  return copy;
}

bool web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Parses with the scheme left unchecked by curl, so that a refused scheme gets our own message.
std::expected<UrlHandle, std::string> parse(CURLU* base, std::string_view text) {
  UrlHandle url = base != nullptr ? UrlHandle{curl_url_dup(base), &curl_url_cleanup} : new_handle();
  if (!url) return std::unexpected(std::string{"out of memory"});
  const std::string owned{text};
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string{curl_url_strerror(rc)});
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme || !web_scheme(text::ascii_lowered(*scheme))) {
    return std::unexpected("scheme \"" + scheme.value_or("") + "\" is not allowed, only http and https");
  }
  return url;
}

}  // namespace

std::expected<Origin, Error> origin_of(std::string_view text) {
  auto url = parse(nullptr, text);
  if (!url) return std::unexpected(Error{ErrorKind::BadUrl, url.error()});
  auto host = part(url->get(), CURLUPART_HOST);
  auto port = part(url->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || host->empty() || !port) return std::unexpected(Error{ErrorKind::BadUrl, "no host"});
  return Origin{text::ascii_lowered(*part(url->get(), CURLUPART_SCHEME)), text::ascii_lowered(*host), *port};
}

std::expected<std::string, Error> resolve_location(std::string_view base, std::string_view location) {
  auto from = parse(nullptr, base);
  if (!from) return std::unexpected(Error{ErrorKind::Redirect, from.error()});
  auto target = parse(from->get(), location);
  if (!target) return std::unexpected(Error{ErrorKind::Redirect, target.error()});
  auto text = part(target->get(), CURLUPART_URL);
  if (!text) return std::unexpected(Error{ErrorKind::Redirect, "unusable Location"});
  return *text;
}

std::optional<UserInformation> user_information_in(std::string_view url) {
  // The authority follows "scheme:" and one or more slashes; without them, the text begins with it.
  const auto scheme_char = [](char c) { return text::is_alnum(c) || c == '+' || c == '-' || c == '.'; };
  std::size_t begin = 0;
  const auto colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && text::is_alpha(url[0]) &&
      std::ranges::all_of(url.substr(0, colon), scheme_char) && url.substr(colon + 1).starts_with('/')) {
    begin = url.find_first_not_of('/', colon + 1);
    if (begin == std::string_view::npos) return std::nullopt;
  }
  const auto rest = url.substr(begin);
  auto at = rest.substr(0, rest.find_first_of("/?#")).rfind('@');
  const auto last = rest.rfind('@');
  const auto first_colon = rest.find(':');
  if (first_colon != std::string_view::npos && last != std::string_view::npos && first_colon < last) at = last;
  if (at == std::string_view::npos) return std::nullopt;
  return UserInformation{begin, begin + at};
}

std::vector<std::string> url_credentials(std::string_view text) {
  std::vector<std::string> found;
  const auto add = [&](const std::string& form) {
    if (!form.empty() && std::ranges::find(found, form) == found.end()) found.push_back(form);
  };
  const auto add_pair = [&](const std::string& written_user, const std::string& written_password) {
    const std::string decoded_user = unescaped(written_user), decoded_password = unescaped(written_password);
    for (const auto* form : {&written_user, &written_password, &decoded_user, &decoded_password}) add(*form);
    add(base64(decoded_user + ":" + decoded_password));
  };

  // As curl reads the address, and so sends them.
  auto url = new_handle();
  const std::string owned{text};
  if (url && curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    const auto user = part(url.get(), CURLUPART_USER);
    const auto password = part(url.get(), CURLUPART_PASSWORD);
    if (user || password) add_pair(user.value_or(""), password.value_or(""));
  }

  // As the text may mean them.
  const auto span = user_information_in(text);
  if (!span) return found;
  const auto info = text.substr(span->begin, span->at - span->begin);
  const auto colon = info.find(':');
  const bool has_password = colon != std::string_view::npos;
  add_pair(std::string(info.substr(0, colon)), has_password ? std::string(info.substr(colon + 1)) : "");
  // A raw "/" or "?" ends curl's authority within the password: what follows it goes out as the
  // request's path or query (up to a "#", which curl keeps to itself). Kept out once it is long
  // enough to tell from the rest of a path.
  const auto end = text.find_first_of("/?#", span->begin);
  if (has_password && end > span->begin + colon && end < span->at && text[end] != '#') {
    auto sent = text.substr(end, span->at - end);
    sent = sent.substr(0, sent.find('#'));
    constexpr std::size_t kFewestSentCharacters = 5;  // the raw character and four more
    if (sent.size() >= kFewestSentCharacters) {
      add(std::string(sent));
      add(unescaped(std::string(sent)));
    }
  }
  return found;
}

}  // namespace brimvale::net::detail

namespace brimvale::net {

namespace {

// application/x-www-form-urlencoded as a URL's query serialiser writes it: ASCII letters, digits
// and "*-._" stay, a space becomes "+", every other byte (each byte of a UTF-8 character) becomes
// "%" and two upper-case hex digits.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string shown_url(std::string_view url) {
  const auto span = detail::user_information_in(url);
  if (!span) return std::string(url);
  return std::string(url.substr(0, span->begin)).append("***:***").append(url.substr(span->at));
}

std::string without_user_information(std::string_view url) {
  const auto span = detail::user_information_in(url);
  if (!span) return std::string(url);
  return std::string(url.substr(0, span->begin)).append(url.substr(span->at + 1));
}

std::expected<std::string, std::string> with_query(std::string_view text, std::span<const QueryPair> pairs) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  const std::string owned(text);
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  // The pairs are joined to the text of the parsed address, not handed to curl: setting a query
  // part makes curl rewrite its escapes in lower case.
  const auto fragment = detail::part(url.get(), CURLUPART_FRAGMENT);
  if (fragment) curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  const auto query = detail::part(url.get(), CURLUPART_QUERY);
  auto result = detail::part(url.get(), CURLUPART_URL);
  if (!result) return std::unexpected(std::string("unusable URL"));
  char separator = query && !query->empty() ? '&' : '?';
  for (const auto& [name, value] : pairs) {
    *result += separator;
    append_form_encoded(*result, name);
    *result += '=';
    append_form_encoded(*result, value);
    separator = '&';
  }
  if (fragment) *result += '#' + *fragment;
  return std::move(*result);
}

}  // namespace brimvale::net
