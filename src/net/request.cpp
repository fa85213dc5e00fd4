#include <nlohmann/json.hpp>

#include "net/http.h"
#include "text/ascii.h"
#include "text/number.h"

namespace brimvale::net {

bool Header::credential() const {
  if (sensitive) return true;
  const std::string lowered = text::ascii_lowered(name);
  return lowered == "authorization" || lowered == "proxy-authorization" || lowered == "cookie" ||
         lowered.find("token") != std::string::npos;
}

Request& Request::secret(std::string_view text) {
  secrets.emplace_back(text);
  return *this;
}

Request& Request::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value), false});
  return *this;
}

Request& Request::sensitive_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value), true});
  return *this;
}

Request& Request::bearer(std::string_view token, bool sensitive) {
  headers.push_back({"Authorization", "Bearer " + std::string{token}, sensitive});
  return *this;
}

Request& Request::json_body(const nlohmann::json& value) {
  std::erase_if(headers, [](const Header& h) { return text::iequals(h.name, "Content-Type"); });
  headers.push_back({"Content-Type", "application/json", false});
  // Text that is not UTF-8 is replaced rather than thrown on: a request builder does not fail.
  body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return *this;
}

Request get(std::string url, std::chrono::milliseconds time_limit) {
  Request request;
  request.url = std::move(url);
  request.time_limit = time_limit;
  return request;
}

Request post(std::string url, std::chrono::milliseconds time_limit) {
  Request request = get(std::move(url), time_limit);
  request.method = Method::Post;
  return request;
}

Request download(std::string url, std::chrono::milliseconds stall_limit) {
  Request request;
  request.url = std::move(url);
  request.time_limit.reset();
  request.stall_limit = stall_limit;
  return request;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : items) {
    if (text::iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Headers::content_length() const {
  const auto value = get("Content-Length");
  return value ? text::parse_integer<std::uint64_t>(*value) : std::nullopt;
}

std::optional<ContentRange> Headers::content_range() const {
  auto value = get("Content-Range");
  if (!value || !value->starts_with("bytes ")) return std::nullopt;
  value->remove_prefix(6);
  const auto dash = value->find('-');
  const auto slash = value->find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = text::parse_integer<std::uint64_t>(value->substr(0, dash));
  const auto last = text::parse_integer<std::uint64_t>(value->substr(dash + 1, slash - dash - 1));
  const auto length_text = value->substr(slash + 1);
  const auto length = length_text == "*" ? std::nullopt : text::parse_integer<std::uint64_t>(length_text);
  if (!first || !last || *first > *last || (length_text != "*" && (!length || *last >= *length))) return std::nullopt;
  return ContentRange{*first, *last, length};
}

}  // namespace brimvale::net
