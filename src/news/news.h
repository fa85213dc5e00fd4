// The news feed: the game's published articles in one language, from the news service, with their
// site-relative image and link addresses made absolute on the service's base (without a user name
// or password it holds). Nothing is cached.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "net/service_error.h"

namespace brimvale::news {

struct NewsItem {
  std::int64_t id = 0;
  std::string title;
  std::string content_html;  // the service's markup, passed on unchanged: the page sanitises it
  std::optional<std::string> image_path;
  std::optional<std::int64_t> image_id;
  bool published = false;
  std::int64_t sort_order = 0;
  std::string created_at;  // as the service writes it
  std::string updated_at;
};

using NewsError = net::ServiceError;

// GET <news base>/api/news/published?lang=<lang>: at most three sends, 800 ms apart, when no reply
// comes; a reply that fails is final. Blocking; run on a worker thread.
std::expected<std::vector<NewsItem>, NewsError> fetch_published(std::string_view lang);
// The same against a given base (untrimmed: "/api/..." is appended as it stands).
std::expected<std::vector<NewsItem>, NewsError> fetch_published_at(const std::string& base, std::string_view lang);

// Puts the base (without the user information it may hold, net::without_user_information, and
// without its trailing slashes) in front of every relative image path, and of every relative value
// quoted after src= or href= in the article bodies. Relative: "/x", never "//x".
void resolve_relative_urls(std::vector<NewsItem>& items, std::string_view base);
// One body, as resolve_relative_urls rewrites it; `prefix` is the base without trailing slashes.
std::string resolve_in_html(std::string_view html, std::string_view prefix);

}  // namespace brimvale::news

namespace brimvale::json {

template <>
struct RecordFields<news::NewsItem> {
  using R = news::NewsItem;
  static constexpr std::string_view name = "struct NewsItem";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("title", &R::title), required("content_html", &R::content_html),
      optional("image_path", &R::image_path), optional("image_id", &R::image_id), required("published", &R::published),
      required("sort_order", &R::sort_order), required("created_at", &R::created_at),
      required("updated_at", &R::updated_at));
};

}  // namespace brimvale::json
