#pragma once
// Internal: URL parsing for the client's checks (scheme, origin, redirect targets), via curl's own
// parser so that what is checked is exactly what curl will connect to.

#include <cstddef>
#include <expected>
#include <optional>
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

// Where user information could stand in an address written as text: from `begin` up to `at`, the
// "@" that would end it. Found in the text rather than through curl's parser, so that an address
// curl refuses, or reads otherwise than its writer meant, is covered too. curl looks for user
// information only before the first "/", "?" or "#" (here: up to the last "@" there); a password
// holding one of those raw makes curl refuse the address, or read the user name as the host, the
// password's start as the port and its rest as the path or query (http://user:12/pw@host goes to
// host "user", port 12, path "/pw@host"). So once a ":" has come, any later "@" could end a
// password, and the last one is taken; without a ":", an "@" after the first "/", "?" or "#" is
// the path's, the query's or the fragment's own.
struct UserInformation {
  std::size_t begin = 0;
  std::size_t at = 0;
};
std::optional<UserInformation> user_information_in(std::string_view url);

// What the user name and password written in the URL give away: each as written and
// percent-decoded, and the value of the "Authorization: Basic" header curl sends for them (the
// base64 of the decoded "user:password"); both as curl reads the address and as its text may mean
// them (user_information_in), and of a password holding a raw "/" or "?", also what of it curl
// sends as the request's path or query. Empty parts are left out; none without a user name or
// password.
std::vector<std::string> url_credentials(std::string_view url);

}  // namespace brimvale::net::detail
