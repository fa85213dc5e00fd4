#pragma once
// The failure of a request to one of the game's content services (news, push feed): the HTTP
// client's or the URL parser's own description under the fixed text of its kind.

#include <string>

namespace brimvale::net {

struct ServiceError {
  enum class Kind { Http, Url } kind = Kind::Http;
  std::string detail;

  // "HTTP error: {}" or "URL build error: {}"
  std::string message() const { return (kind == Kind::Http ? "HTTP error: " : "URL build error: ") + detail; }
};

}  // namespace brimvale::net
