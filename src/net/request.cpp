#include <charconv>

#include <nlohmann/json.hpp>

#include "net/http.h"
#include "net/text.h"

namespace brimvale::net {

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
  std::erase_if(headers, [](const Header& h) { return detail::iequals(h.name, "Content-Type"); });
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

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : items) {
    if (detail::iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Headers::content_length() const {
  const auto text = get("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return length;
}

}  // namespace brimvale::net
