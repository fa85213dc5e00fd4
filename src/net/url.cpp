#include "net/url.h"

#include <algorithm>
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

std::vector<std::string> url_credentials(std::string_view text) {
  std::vector<std::string> found;
  auto url = new_handle();
  const std::string owned{text};
  if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return found;
  }
  for (const CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    if (auto value = part(url.get(), which); value && !value->empty()) found.push_back(*value);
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
