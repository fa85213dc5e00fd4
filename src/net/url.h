#pragma once
// Internal: URL parsing for the client's checks (scheme, origin, redirect targets), via curl's own
// parser so that what is checked is exactly what curl will connect to.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace brimvale::net::detail {

// Scheme, host and port (the default port spelled out), all lower case.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https URL; BadUrl for anything else.
std::expected<Origin, Error> origin_of(std::string_view url);

// The absolute URL a Location header points to, resolved against the URL that answered.
// Redirect when it does not parse or is not http or https.
std::expected<std::string, Error> resolve_location(std::string_view base, std::string_view location);

// The user name and password written in the URL, as written; empty parts left out.
std::vector<std::string> url_credentials(std::string_view url);

}  // namespace brimvale::net::detail
