#include "push/feed.h"

#include <algorithm>
#include <chrono>

#include "config/config.h"
#include "log/log.h"
#include "net/http.h"
#include <fmt/format.h>

namespace brimvale::push {

namespace {

using namespace std::chrono_literals;
using log::target::push;

constexpr auto kTimeLimit = 15s;
// Pages of the feed are short texts; a reply beyond this is refused before it is parsed.
constexpr std::size_t kMaxReplyBytes = 2u << 20;

// The feed service knows Filipino by the code the page's language table lacks.
std::string_view feed_language(std::string_view lang) { return lang == "tl" ? std::string_view("fl") : lang; }

}  // namespace

std::expected<std::vector<PushFeedItem>, PushError> fetch_feed(std::int64_t since, std::string_view lang,
                                                                const std::optional<std::string>& bearer) {
  const std::string since_text = fmt::format("{}", since);
  const net::QueryPair query[] = {{"since", since_text}, {"lang", feed_language(lang)}};
  auto url = net::with_query(config::news_api_base() + "/api/push/feed", query);
  if (!url) return std::unexpected(PushError{PushError::Kind::Url, url.error()});
  log::info(push, "push::fetch_feed: GET {} (since={}, lang={}, authed={})", net::shown_url(*url), since, lang,
            bearer.has_value());

  auto request = net::get(*url, kTimeLimit);
  request.max_body_bytes = kMaxReplyBytes;
  if (bearer) {
    request.bearer(*bearer);
    // The player's token never follows a redirect to another origin.
    request.cross_origin_redirects = false;
  }
  auto reply = net::fetch(request);
  // No reply at all is a network error; a failure while the body was read comes with the status.
  if (!reply && reply.error().status == 0) {
    log::warn(push, "push::fetch_feed: network error: {}", reply.error().message());
    return std::unexpected(PushError{PushError::Kind::Http, reply.error().message()});
  }
  const int status = reply ? reply->status : reply.error().status;
  if (status < 200 || status > 299) {
    const std::string text = net::status_error_text(status, *url);
    log::warn(push, "push::fetch_feed: HTTP error: {}", text);
    return std::unexpected(PushError{PushError::Kind::Http, text});
  }
  // A body that cannot be read or decoded is the caller's to report.
  if (!reply) return std::unexpected(PushError{PushError::Kind::Http, reply.error().message()});
  auto items = json::read<std::vector<PushFeedItem>>(reply->body);
  if (!items) return std::unexpected(PushError{PushError::Kind::Http, net::decode_error_text(items.error())});
  log::info(push, "push::fetch_feed: {} item(s) since id {}", items->size(), since);
  return std::move(*items);
}

std::vector<PushFeedItem> visible_push_items(std::vector<PushFeedItem> items, std::int64_t floor) {
  std::erase_if(items, [floor](const PushFeedItem& i) { return i.id <= floor; });
  // Only the 50 highest are kept: a partial sort, stable for equal ids by their reply position.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t keep = std::min(kBellSize, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [&](std::size_t a, std::size_t b) { return items[a].id != items[b].id ? items[a].id > items[b].id : a < b; });
  std::vector<PushFeedItem> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(items[order[i]]));
  return out;
}

}  // namespace brimvale::push
