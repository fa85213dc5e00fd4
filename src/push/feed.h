// The push feed: the short alerts the game's services post for a player (friend requests, duels,
// sales), read from the news service, and the rule that decides which of them the bell lists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "net/service_error.h"

namespace brimvale::push {

struct PushFeedItem {
  std::int64_t id = 0;  // the feed's cursors are such ids
  std::string title;
  std::string body;
  std::optional<std::string> category;  // the page colours by it, the poller mutes by it
  std::string created_at;               // as the service writes it
};

using PushError = net::ServiceError;

// The most items the bell lists.
inline constexpr std::size_t kBellSize = 50;

// GET <news base>/api/push/feed?since=<since>&lang=<lang> ("tl" goes out as "fl"), with the bearer
// when one is given. No retry. Blocking; run on a worker thread.
std::expected<std::vector<PushFeedItem>, PushError> fetch_feed(std::int64_t since, std::string_view lang,
                                                                const std::optional<std::string>& bearer);

// The items above the floor, highest id first (equal ids in reply order), at most 50.
std::vector<PushFeedItem> visible_push_items(std::vector<PushFeedItem> items, std::int64_t floor);

}  // namespace brimvale::push

namespace brimvale::json {

template <>
struct RecordFields<push::PushFeedItem> {
  using R = push::PushFeedItem;
  static constexpr std::string_view name = "struct PushFeedItem";
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("title", &R::title), required("body", &R::body),
                      optional("category", &R::category), required("created_at", &R::created_at));
};

}  // namespace brimvale::json
