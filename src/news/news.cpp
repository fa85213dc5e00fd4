#include "news/news.h"

#include <chrono>
#include <thread>

#include "config/config.h"
#include "log/log.h"
#include "net/http.h"
#include "text/utf8.h"

namespace brimvale::news {

namespace {

using namespace std::chrono_literals;
using log::target::news;

constexpr auto kTimeLimit = 15s;
constexpr auto kRetryPause = 800ms;
constexpr int kMostSends = 3;
// Far above fifty long articles; a reply beyond it is refused before it is parsed.
constexpr std::size_t kMaxReplyBytes = 4u << 20;

bool relative(std::string_view v) { return !v.empty() && v[0] == '/' && (v.size() == 1 || v[1] != '/'); }

// The attribute openings whose quoted value may be rewritten, in the order they are tried.
constexpr std::string_view kOpenings[] = {"src=\"", "src='", "href=\"", "href='"};

}  // namespace

std::string resolve_in_html(std::string_view html, std::string_view prefix) {
  std::string out;
  out.reserve(html.size() + 4 * prefix.size());
  std::size_t i = 0;
  while (i < html.size()) {
    std::string_view opening;
    for (auto o : kOpenings)
      if (html.substr(i).starts_with(o)) {
        opening = o;
        break;
      }
    if (opening.empty()) {
      // One whole character; a broken sequence is copied byte by byte as it stands.
      const int n = text::utf8_sequence_at(html, i);
      const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
      out.append(html.substr(i, len));
      i += len;
      continue;
    }
    out.append(opening);
    i += opening.size();
    const char quote = opening.back();
    std::size_t end = html.find(quote, i);
    if (end == std::string_view::npos) end = html.size();
    const std::string_view value = html.substr(i, end - i);
    if (relative(value)) out.append(prefix);
    out.append(value);
    i = end;  // the closing quote is copied as ordinary text
  }
  return out;
}

void resolve_relative_urls(std::vector<NewsItem>& items, std::string_view base) {
  // The links go to the page, to the browser a click opens and to its history: the base's user
  // name and password stay with the requests that need them.
  const std::string prefix = config::without_trailing_slashes(net::without_user_information(base));
  for (auto& item : items) {
    if (item.image_path && relative(*item.image_path)) item.image_path = prefix + *item.image_path;
    item.content_html = resolve_in_html(item.content_html, prefix);
  }
}

std::expected<std::vector<NewsItem>, NewsError> fetch_published_at(const std::string& base, std::string_view lang) {
  const net::QueryPair query[] = {{"lang", lang}};
  auto url = net::with_query(base + "/api/news/published", query);
  if (!url) return std::unexpected(NewsError{NewsError::Kind::Url, url.error()});
  log::info(news, "fetch_published: GET {} (lang={})", net::shown_url(*url), lang);

  auto request = net::get(*url, kTimeLimit);
  request.max_body_bytes = kMaxReplyBytes;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 1;; ++attempt) {
    auto reply = net::fetch(request);
    if (!reply && reply.error().transient()) {
      if (attempt < kMostSends) {
        log::warn(news, "fetch_published: transient send error (attempt {}): {}", attempt, reply.error().message());
        std::this_thread::sleep_for(kRetryPause);
        continue;
      }
      log::warn(news, "fetch_published: network error: {}", reply.error().message());
      return std::unexpected(NewsError{NewsError::Kind::Http, reply.error().message()});
    }
    if (!reply) return std::unexpected(NewsError{NewsError::Kind::Http, reply.error().message()});
    if (reply->status < 200 || reply->status > 299) {
      const std::string text = net::status_error_text(reply->status, *url);
      log::warn(news, "fetch_published: HTTP error: {}", text);
      return std::unexpected(NewsError{NewsError::Kind::Http, text});
    }
    auto items = json::read<std::vector<NewsItem>>(reply->body);
    if (!items) return std::unexpected(NewsError{NewsError::Kind::Http, net::decode_error_text(items.error())});
    resolve_relative_urls(*items, base);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log::info(news, "fetch_published: returned {} items (lang={}, {}ms)", items->size(), lang, ms.count());
    return std::move(*items);
  }
}

std::expected<std::vector<NewsItem>, NewsError> fetch_published(std::string_view lang) {
  return fetch_published_at(config::news_api_base(), lang);
}

}  // namespace brimvale::news
