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

// What the user name and password written in the URL give away: each as written and
// percent-decoded, and the value of the "Authorization: Basic" header curl sends for them (the
// base64 of the decoded "user:password"). Empty parts are left out; none without a user name or
// password.
std::vector<std::string> url_credentials(std::string_view url);

}  // namespace brimvale::net::detail
