#include "net/http.h"

namespace brimvale::net {

std::string_view describe(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadRequest: return "invalid request";
    case ErrorKind::BadUrl: return "invalid URL";
    case ErrorKind::Connect: return "could not connect";
    case ErrorKind::Tls: return "TLS failure";
    case ErrorKind::Timeout: return "request timed out";
    case ErrorKind::NoReply: return "no reply from server";
    case ErrorKind::BrokenBody: return "reply body broken off";
    case ErrorKind::Redirect: return "redirect refused";
    case ErrorKind::BodyTooLarge: return "reply body too large";
    case ErrorKind::Aborted: return "transfer aborted";
    case ErrorKind::Other: break;
  }
  return "HTTP client failure";
}

std::string Error::message() const {
  std::string text{describe(kind)};
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

bool Error::transient() const {
  return kind == ErrorKind::Timeout || kind == ErrorKind::Connect || kind == ErrorKind::Tls ||
         kind == ErrorKind::NoReply;
}

}  // namespace brimvale::net
