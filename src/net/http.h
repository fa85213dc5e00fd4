#pragma once
// The launcher's HTTP client: one request, one libcurl easy handle, nothing shared between calls.
//
// Only http and https are spoken, TLS peers are always verified, redirects are followed by this
// module (never by curl) so that credentials never travel to another origin, and every request is
// bounded in time: by a limit on the whole exchange, by a limit on lack of progress, or by both.
// Nothing here logs anything.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brimvale::net {

enum class Method { Get, Head, Post, Put, Patch, Delete };

struct Header {
  std::string name;
  std::string value;
  // A sensitive header is a credential: dropped on a redirect to another origin. Authorization,
  // Proxy-Authorization, Cookie and every header whose name mentions "token" count as credentials
  // whether marked or not.
  bool sensitive = false;

  bool credential() const;
};

inline constexpr std::size_t default_max_body_bytes = 16u << 20;

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Whole exchange, from the start of connecting (redirects included) until the body is read.
  // None only beside a stall limit: a download, whose length depends on the link it comes over.
  std::optional<std::chrono::milliseconds> time_limit = std::chrono::milliseconds{30'000};
  // Lack of progress: the exchange fails (Timeout) once no byte of the reply has arrived for this
  // long, however long it has run as a whole; connecting counts as no progress. Checked about once
  // a second.
  std::optional<std::chrono::milliseconds> stall_limit;
  std::optional<std::chrono::milliseconds> connect_time_limit;
  // Sends "Range: bytes=N-" (the rest of a resource from byte N).
  std::optional<std::uint64_t> range_start;
  // fetch() only: a reply body above this size fails with BodyTooLarge.
  std::size_t max_body_bytes = default_max_body_bytes;
  int max_redirects = 5;
  // False for requests that carry a password, a bearer token or another credential in their body
  // or headers: a redirect to another origin then fails (Redirect) instead of being followed, so a
  // 307/308 can never resend them elsewhere. Same-origin redirects are still followed.
  bool cross_origin_redirects = true;
  // Credentials the body carries (a password): kept out of every error text like those of the
  // headers and the URL (see Secrets).
  std::vector<std::string> secrets;

  Request& header(std::string name, std::string value);
  Request& sensitive_header(std::string name, std::string value);
  // Marks a text of the body as a credential.
  Request& secret(std::string_view text);
  // "Authorization: Bearer <token>", always treated as a credential.
  Request& bearer(std::string_view token, bool sensitive = true);
  // Serialises `value` as the body and sets Content-Type: application/json.
  Request& json_body(const nlohmann::json& value);
};

Request get(std::string url, std::chrono::milliseconds time_limit);
Request post(std::string url, std::chrono::milliseconds time_limit);
// A GET bounded only by lack of progress: on a slow link it runs as long as bytes keep coming.
Request download(std::string url, std::chrono::milliseconds stall_limit);

// What a 206 reply holds: bytes `first` to `last` (inclusive) of a resource of `length` bytes,
// none when the server does not say ("*").
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> length;
};

// Reply headers in arrival order; names compare without regard to case.
struct Headers {
  std::vector<std::pair<std::string, std::string>> items;

  std::optional<std::string_view> get(std::string_view name) const;
  // The Content-Length header when it is a plain decimal number.
  std::optional<std::uint64_t> content_length() const;
  // The Content-Range header when it is exactly "bytes FIRST-LAST/LENGTH" (LENGTH or "*") with
  // FIRST <= LAST < LENGTH.
  std::optional<ContentRange> content_range() const;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

struct StreamResult {
  int status = 0;
  Headers headers;
  std::uint64_t body_bytes = 0;  // bytes handed to the data callback
  bool body_skipped = false;     // the response callback declined the body
};

enum class ErrorKind {
  BadRequest,    // a header name or value that cannot be sent as is
  BadUrl,        // not an absolute http(s) URL
  Connect,       // name resolution or connection failed
  Tls,           // handshake or certificate verification failed
  Timeout,       // the request's time limit ran out, at whatever stage, or its stall limit
  NoReply,       // the exchange failed before a status arrived
  BrokenBody,    // the reply broke off after its status
  Redirect,      // too many redirects, or one to a refused or malformed address
  BodyTooLarge,  // fetch(): the body exceeds max_body_bytes
  Aborted,       // a stream callback asked to stop
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  // The transport's own description; never holds header values or URL credentials.
  std::string detail;
  // The final reply's status when the failure came after it, while its body was read (too large,
  // broken off, too slow); 0 when no reply came.
  int status = 0;

  // Fixed text of the kind, then the detail: "request timed out: Operation timed out after ...".
  std::string message() const;
  // Worth one more try: a time-out, a failed connection (TLS handshake included), or no reply.
  bool transient() const;
};

std::string_view describe(ErrorKind kind);

// The address as a log line or an error text shows it: a user name and password written in it
// become "***:***" ("http://***:***@host/path"), whatever they are; the rest stays as written.
// What could be a password is hidden too: once a ":" has come, everything up to the last "@"
// ("http://user:pa/ss@host/x" is shown "http://***:***@host/x"), so that a password holding a raw
// "/", "?" or "#" is not shown; an "@" after the first "/", "?" or "#" of an address without a
// ":" stays ("http://host/a@b").
std::string shown_url(std::string_view url);

// The address without what shown_url() hides and without the "@" after it ("http://host/path"),
// the rest as written: what is made of an address that must not carry its credentials (the news
// service's links, a download's file name).
std::string without_user_information(std::string_view url);

// Texts for replies the caller refuses, shared by every service client: a failed status ("HTTP
// status 503 Service Unavailable for <url>") and a body that does not decode ("error decoding
// response body: <the decoder's description>"). The URL is shown as shown_url() shows it.
std::string status_error_text(int status, std::string_view url);
std::string decode_error_text(std::string_view description);

// An address with query pairs appended (after an "&" when it already has a query), each name and
// value form-encoded as a URL's query serialiser does it (application/x-www-form-urlencoded: a
// space as "+", "*-._" and ASCII letters and digits kept, every other byte as upper-case "%XX").
// The address is checked by curl's own parser; the error is its description of an address that is
// not absolute or does not parse.
struct QueryPair {
  std::string_view name;
  std::string_view value;
};
std::expected<std::string, std::string> with_query(std::string_view url, std::span<const QueryPair> pairs);

// Sends the request and answers the final reply's status; the body is never read.
std::expected<int, Error> fetch_status(const Request& request);

// Sends the request and reads the whole reply body into memory.
std::expected<Response, Error> fetch(const Request& request);

// Called once with the final reply's status and headers (after redirects), before any body byte.
// Returning false skips the body; stream() then succeeds with body_skipped set.
using ResponseCallback = std::function<bool(int status, const Headers& headers)>;
// Called with each chunk of the body as it arrives. Returning false stops the transfer; stream()
// then fails with Aborted.
using DataCallback = std::function<bool(std::span<const std::byte> chunk)>;

// Sends the request and hands the reply body over chunk by chunk; nothing is buffered.
// An exception thrown by a callback ends the transfer and propagates out of stream() as it is.
std::expected<StreamResult, Error> stream(const Request& request, const ResponseCallback& on_response,
                                          const DataCallback& on_data);

}  // namespace brimvale::net
