/*
 * Builds the texts for failed HTTP requests and marks which failures count as transient. A
 * transport failure gets its kind's fixed phrase plus any detail, while an error status gets its
 * number, a reason phrase where the table has one, and the URL as shown_url renders it.
 */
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
  // Reached by Other and by a value outside the enum, so the text is never empty.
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

// The kind alone decides and the status is not looked at. BrokenBody and Aborted do not count as
// transient.
bool Error::transient() const {
  return kind == ErrorKind::Timeout || kind == ErrorKind::Connect || kind == ErrorKind::Tls ||
         kind == ErrorKind::NoReply;
}

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace

std::string status_error_text(int status, std::string_view url) {
  const std::string shown = shown_url(url);
  std::string text = "HTTP status " + std::to_string(status);
  // 404 gives "HTTP status 404 Not Found for ..."; 418 is not in the table, so its number is
  // followed directly by "for".
  if (const auto reason = reason_phrase(status); !reason.empty()) text.append(" ").append(reason);
  return text + " for " + shown;
}

std::string decode_error_text(std::string_view description) {
  return "error decoding response body: " + std::string{description};
}

}  // namespace brimvale::net
