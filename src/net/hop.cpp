/*
 * Performs one HTTP request with libcurl and passes the reply to the caller's callbacks as it
 * arrives, without following redirects. perform builds a curl handle and header list from the Hop,
 * then blocks while curl calls on_header, on_body and on_progress, which share one Exchange. The
 * response callback runs at most once, when the final header block ends, and so before any body
 * data. A callback that stops the transfer records why in the Exchange, and perform reads those
 * flags before curl's own result code.
 */
#include "net/hop.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "text/ascii.h"
#include "text/number.h"

namespace brimvale::net::detail {
namespace {

constexpr long read_buffer_bytes = 128 * 1024;

// 300 and 304 are left out, so they reach the response callback like other replies.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

using Clock = std::chrono::steady_clock;

// What curl's callbacks learn about the reply, and why a transfer was stopped from our side.
struct Exchange {
  Exchange(const ResponseCallback& response, const DataCallback& data) : on_response{response}, on_data{data} {}

  const ResponseCallback& on_response;
  const DataCallback& on_data;
  int status = 0;
  Headers headers;
  bool headers_done = false;
  bool redirected = false;
  bool skipped = false;
  bool aborted = false;
  std::uint64_t body_bytes = 0;
  // An exception from a caller's callback is parked here, since it must not unwind through curl's
  // C code; perform rethrows it.
  std::exception_ptr failure;
  // The stall limit (zero: none), and when a byte of the reply last arrived (before the first: when
  // the exchange began).
  Clock::duration stall_limit{};
  // Starting at construction makes the stall limit cover connecting and the wait for the first
  // header too.
  Clock::time_point last_byte = Clock::now();
  bool stalled = false;

  // Returns false to stop the transfer.
  bool header_line(std::string_view line);
  bool end_of_headers();
};

bool Exchange::header_line(std::string_view raw) {
  if (headers_done) return true;  // trailers of a chunked body
  const std::string_view line = trim(raw);
  if (line.empty()) return end_of_headers();
  if (line.starts_with("HTTP/")) {
    // A new status line opens a new block, so whatever an earlier block left is dropped.
    status = 0;
    headers.items.clear();
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      // "HTTP/1.1 404 Not Found" has its first space at index 8, so three characters from index 9
      // give 404; text that is no number gives 0.
      status = text::parse_integer<int>(line.substr(space + 1, 3)).value_or(0);
    }
  } else if ((raw.front() == ' ' || raw.front() == '\t') && !headers.items.empty()) {
    headers.items.back().second.append(" ").append(line);  // obsolete line folding
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.items.emplace_back(std::string{trim(line.substr(0, colon))}, std::string{trim(line.substr(colon + 1))});
  }
  return true;
}

bool Exchange::end_of_headers() {
  if (status >= 100 && status < 200) {  // interim reply; the real one follows
    status = 0;
    headers.items.clear();
    return true;
  }
  headers_done = true;
  // A redirect status without a Location is delivered as an ordinary reply.
  if (is_redirect_status(status) && headers.get("Location")) {
    redirected = true;
    return false;
  }
  try {
    skipped = !on_response(status, headers);
  } catch (...) {
    failure = std::current_exception();
    return false;
  }
  // Declining the body stops curl, yet perform returns it as a result and not as an error.
  return !skipped;
}

// curl goes on when the returned count equals the length it passed in; a smaller count ends the
// transfer with an error.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (length == 0) return 0;
  exchange.last_byte = Clock::now();
  return exchange.header_line({data, length}) ? length : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange.last_byte = Clock::now();
  try {
    if (!exchange.on_data({reinterpret_cast<const std::byte*>(data), length})) {
      exchange.aborted = true;
      return 0;
    }
  } catch (...) {
    exchange.failure = std::current_exception();
    return 0;
  }
  exchange.body_bytes += length;
  return length;
}

// Called by curl while the transfer runs, about once a second when nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  // With a 30 s limit and the last byte at 12 s, the first call at 42 s or later stops the
  // transfer.
  if (Clock::now() - exchange.last_byte < exchange.stall_limit) return 0;
  exchange.stalled = true;
  return 1;
}

std::string stall_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return "nothing received for " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

ErrorKind classify(CURLcode code, bool got_status) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return ErrorKind::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return ErrorKind::BadUrl;
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION: return ErrorKind::Other;
    // Other codes are judged by how far the reply got: CURLE_PARTIAL_FILE after the headers is
    // BrokenBody, CURLE_GOT_NOTHING before them is NoReply.
    default: return got_status ? ErrorKind::BrokenBody : ErrorKind::NoReply;
  }
}

struct HandleDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  // The release had to come first: for a non-empty list curl returns the same head, which reset
  // would otherwise free.
  list.reset(grown);
  return true;
}

bool has_header(const Hop& hop, std::string_view name) {
  return std::ranges::any_of(hop.headers, [&](const Header& h) { return text::iequals(h.name, name); });
}

// Lines for CURLOPT_HTTPHEADER; "Name;" is curl's way of sending an empty value, "Name:" of
// suppressing a header curl would add on its own.
std::optional<HeaderList> header_lines(const Hop& hop) {
  HeaderList list;
  for (const auto& h : hop.headers) {
    if (!append(list, h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return std::nullopt;
  }
  if (!append(list, "Expect:")) return std::nullopt;  // no 100-continue round trip before a body
  // With post fields set, curl would add a form Content-Type of its own; a body whose caller named
  // no type goes out without one.
  if (hop.body != nullptr && !has_header(hop, "Content-Type") && !append(list, "Content-Type:")) {
    return std::nullopt;
  }
  return list;
}

void set_method(CURL* curl, const Hop& hop) {
  // Static because curl keeps the CURLOPT_POSTFIELDS pointer without copying the data, so the
  // empty body must outlast this call.
  static const std::string empty;
  switch (hop.method) {
    case Method::Get: curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); return;
    case Method::Head: curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); return;
    case Method::Post: break;
    // The post fields set below make curl send a POST; the custom verb replaces just the method
    // name.
    case Method::Put: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::Patch: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
    case Method::Delete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (hop.body == nullptr) return;
      break;
  }
  const std::string& body = hop.body != nullptr ? *hop.body : empty;
  // An explicit size lets the body contain zero bytes, where curl would otherwise measure it with
  // strlen.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Not copied, so hop.body must stay alive and unchanged until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
}

void set_options(CURL* curl, const Hop& hop, curl_slist* headers, Exchange& exchange, char* error_text) {
  curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
  // Keeps curl from using signals for its timeouts, which do not suit a process with many threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Otherwise a proxy's reply to CONNECT would reach on_header, and its 200 would be taken for the
  // server's.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, read_buffer_bytes);
  if (hop.time_limit) {
    // curl reads 0 as no limit, so a limit of 0 or less becomes 1 ms.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, hop.time_limit->count())));
  }
  if (hop.stall_limit) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  }
  if (hop.connect_time_limit) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, hop.connect_time_limit->count())));
  }
  // A start of 500 gives "500-", meaning from byte 500 to the end.
  const std::string range = hop.range_start ? std::to_string(*hop.range_start) + "-" : std::string{};
  if (hop.range_start) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());  // curl copies it
  set_method(curl, hop);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
}

}  // namespace

// Has to run before the first handle is made; call_once makes threads that arrive together wait
// for the one doing the setup.
void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HopOutcome, Error> perform(const Hop& hop, const ResponseCallback& on_response,
                                         const DataCallback& on_data) {
  ensure_curl_ready();
  Handle curl{curl_easy_init()};
  auto headers = header_lines(hop);
  if (!curl || !headers) return std::unexpected(Error{ErrorKind::Other, "could not set up the transfer"});

  Exchange exchange{on_response, on_data};
  if (hop.stall_limit) exchange.stall_limit = *hop.stall_limit;
  char error_text[CURL_ERROR_SIZE] = {};
  set_options(curl.get(), hop, headers->get(), exchange, error_text);
  const CURLcode code = curl_easy_perform(curl.get());

  // The recorded reasons come first, because after a stop from a callback curl's code says no more
  // than that a callback ended the transfer.
  if (exchange.failure) std::rethrow_exception(exchange.failure);
  if (exchange.redirected) return Redirected{exchange.status, std::string{*exchange.headers.get("Location")}};
  if (exchange.skipped) return StreamResult{exchange.status, std::move(exchange.headers), 0, true};
  if (exchange.aborted) return std::unexpected(Error{ErrorKind::Aborted, "stopped by the reader", exchange.status});
  if (exchange.stalled) {
    // The status is passed on only if the header block was complete; a half-read block gives 0.
    return std::unexpected(
        Error{ErrorKind::Timeout, stall_text(*hop.stall_limit), exchange.headers_done ? exchange.status : 0});
  }
  if (code != CURLE_OK) {
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return std::unexpected(Error{classify(code, exchange.headers_done), std::string{trim(detail)},
                                 exchange.headers_done ? exchange.status : 0});
  }
  // Even when curl reports success, an unfinished header block means the response callback never
  // ran, so there is no reply to return.
  if (!exchange.headers_done) return std::unexpected(Error{ErrorKind::NoReply, "no status line"});
  return StreamResult{exchange.status, std::move(exchange.headers), exchange.body_bytes, false};
}

}  // namespace brimvale::net::detail
