#include "net/http.h"

#include <algorithm>

#include "net/hop.h"
#include "net/secrets.h"
#include "text/ascii.h"
#include "net/url.h"

namespace brimvale::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
}

// A header that would split into several lines, or a name curl would mangle, is refused outright.
std::optional<Error> check_request(const Request& request) {
  for (const auto& h : request.headers) {
    if (h.name.empty() || !std::ranges::all_of(h.name, is_token_char)) {
      return Error{ErrorKind::BadRequest, "header name is not a token"};
    }
    if (h.value.find_first_of(std::string_view{"\r\n\0", 3}) != std::string::npos) {
      return Error{ErrorKind::BadRequest, "header value holds a line break or NUL"};
    }
  }
  if (!request.time_limit && !request.stall_limit) {
    return Error{ErrorKind::BadRequest, "a request needs a time limit or a stall limit"};
  }
  if (request.time_limit && *request.time_limit <= milliseconds::zero()) {
    return Error{ErrorKind::BadRequest, "time limit must be positive"};
  }
  if (request.stall_limit && *request.stall_limit <= milliseconds::zero()) {
    return Error{ErrorKind::BadRequest, "stall limit must be positive"};
  }
  if (request.max_redirects < 0) return Error{ErrorKind::BadRequest, "redirect limit must not be negative"};
  return std::nullopt;
}

bool is_body_header(const Header& h) {
  return text::iequals(h.name, "Content-Type") || text::iequals(h.name, "Content-Length");
}

// Prepares the next hop the way browsers do: 303 (and 301/302 after a POST) turns into a GET
// without body; credential headers are dropped for good once the chain leaves the first origin.
std::optional<Error> follow(detail::Hop& hop, int status, std::string target, const detail::Origin& first,
                            bool cross_origin) {
  const bool to_get = (status == 303 && hop.method != Method::Head) ||
                      ((status == 301 || status == 302) && hop.method == Method::Post);
  if (to_get) {
    hop.method = Method::Get;
    hop.body = nullptr;
    std::erase_if(hop.headers, is_body_header);
  }
  auto origin = detail::origin_of(target);
  if (!origin) return Error{ErrorKind::Redirect, origin.error().detail};
  if (*origin != first) {
    if (!cross_origin) return Error{ErrorKind::Redirect, "redirect to another origin refused"};
    // Credentials belong to the origin they were given for.
    std::erase_if(hop.headers, [](const Header& h) { return h.credential(); });
  }
  hop.url = std::move(target);
  return std::nullopt;
}

std::expected<StreamResult, Error> run_hops(const Request& request, const ResponseCallback& on_response,
                                            const DataCallback& on_data, Secrets& secrets) {
  if (auto bad = check_request(request)) return std::unexpected(*bad);
  const auto first = detail::origin_of(request.url);
  if (!first) return std::unexpected(first.error());

  std::optional<Clock::time_point> deadline;
  if (request.time_limit) deadline = Clock::now() + *request.time_limit;
  // Connecting makes no progress: a request bounded only by lack of progress must not wait longer
  // than that for a connection either.
  const auto connect_limit = request.connect_time_limit ? request.connect_time_limit : request.stall_limit;
  detail::Hop hop{request.method, request.url, request.headers, request.body ? &*request.body : nullptr,
                  request.range_start, std::nullopt, request.stall_limit, std::nullopt};
  for (int redirects = 0;; ++redirects) {
    hop.connect_time_limit = connect_limit;
    if (deadline) {
      const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
      if (left <= milliseconds::zero()) {
        return std::unexpected(Error{ErrorKind::Timeout, "time limit ran out while following redirects"});
      }
      hop.time_limit = left;
      if (connect_limit) hop.connect_time_limit = std::min(*connect_limit, left);
    }

    auto outcome = detail::perform(hop, on_response, on_data);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (auto* done = std::get_if<StreamResult>(&*outcome)) return std::move(*done);

    const auto& redirect = std::get<detail::Redirected>(*outcome);
    if (redirects >= request.max_redirects) {
      return std::unexpected(Error{ErrorKind::Redirect, "more than " + std::to_string(request.max_redirects) + " redirects"});
    }
    auto target = detail::resolve_location(hop.url, redirect.location);
    if (!target) return std::unexpected(std::move(target.error()));
    for (const auto& part : detail::url_credentials(*target)) secrets.add(part);
    if (auto bad = follow(hop, redirect.status, std::move(*target), *first, request.cross_origin_redirects)) {
      return std::unexpected(*bad);
    }
  }
}

// Every description of a failure, whoever wrote it (curl, the URL parser reading a Location, this
// module), is cleared of the request's credentials and those of the addresses it was sent on to.
std::expected<StreamResult, Error> run(const Request& request, const ResponseCallback& on_response,
                                       const DataCallback& on_data) {
  Secrets secrets = Secrets::of(request);
  auto result = run_hops(request, on_response, on_data, secrets);
  if (!result) result.error().detail = secrets.hide(result.error().detail);
  return result;
}

}  // namespace

std::expected<StreamResult, Error> stream(const Request& request, const ResponseCallback& on_response,
                                          const DataCallback& on_data) {
  return run(request, on_response, on_data);
}

std::expected<int, Error> fetch_status(const Request& request) {
  auto result = run(request, [](int, const Headers&) { return false; }, [](std::span<const std::byte>) { return true; });
  if (!result) return std::unexpected(std::move(result.error()));
  return result->status;
}

std::expected<Response, Error> fetch(const Request& request) {
  Response response;
  bool too_large = false;
  const auto limit = request.max_body_bytes;
  auto on_response = [&](int status, const Headers& headers) {
    response.status = status;
    // A HEAD reply announces the size of a body that never comes.
    if (request.method == Method::Head) return true;
    const auto announced = headers.content_length();
    if (announced && *announced > limit) {
      too_large = true;
      return false;
    }
    // What the reply announces is only a claim: never more room than the request accepts.
    if (announced) response.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*announced, limit)));
    return true;
  };
  auto on_data = [&](std::span<const std::byte> chunk) {
    if (chunk.size() > limit - response.body.size()) {
      too_large = true;
      return false;
    }
    response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  auto result = run(request, on_response, on_data);
  if (too_large) {
    return std::unexpected(Error{ErrorKind::BodyTooLarge, "over " + std::to_string(limit) + " bytes", response.status});
  }
  if (!result) return std::unexpected(std::move(result.error()));
  response.status = result->status;
  response.headers = std::move(result->headers);
  return response;
}

}  // namespace brimvale::net
