// The pure parts of news and the push feed at real sizes: the single-pass link rewrite over a
// megabyte body, the bell's selection over tens of thousands of items, and the cut of alert texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "news/news.h"
#include "push/feed.h"
#include "text/utf8.h"

namespace brimvale {
namespace {

TEST(NewsLinks, AMegabyteBodyIsRewrittenInOnePassWithEveryRelativeValuePrefixed) {
  std::string body, expected;
  for (int i = 0; i < 20'000; ++i) {
    const std::string n = std::to_string(i);
    body += "<p>ü " + n + "</p><img src=\"/m/" + n + ".png\"><a href='//cdn/" + n + "'>x</a>";
    expected += "<p>ü " + n + "</p><img src=\"https://news.example/m/" + n + ".png\"><a href='//cdn/" + n + "'>x</a>";
  }
  ASSERT_GT(body.size(), 1u << 20);
  EXPECT_EQ(news::resolve_in_html(body, "https://news.example"), expected);
  // A value never closed runs to the end; a broken UTF-8 byte is kept as it is.
  EXPECT_EQ(news::resolve_in_html("\xff<a href=\"/x", "B"), "\xff<a href=\"B/x");
}

TEST(PushBell, TheFiftyHighestAboveTheFloorInStableOrderFromALargePage) {
  std::vector<push::PushFeedItem> items;
  for (std::int64_t i = 0; i < 60'000; ++i) items.push_back({i % 30'000, "t" + std::to_string(i), "", {}, ""});
  auto bell = push::visible_push_items(items, 100);
  ASSERT_EQ(bell.size(), push::kBellSize);
  // Each id comes twice: the earlier in the reply first.
  EXPECT_EQ(bell[0].id, 29'999);
  EXPECT_EQ(bell[0].title, "t29999");
  EXPECT_EQ(bell[1].title, "t59999");
  EXPECT_EQ(bell[49].id, 29'975);
  EXPECT_TRUE(push::visible_push_items(items, 30'000).empty());
}

TEST(AlertText, CutsAtCharactersNeverInsideOne) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::string expected;
  } cases[] = {
      {"abc", 5, "abc"}, {"ж😀ab", 2, "ж😀"}, {"😀😀😀", 1, "😀"}, {"", 3, ""}, {"a\xff" "bc", 2, "a\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8_prefix(c.text, c.chars), c.expected) << c.text;
}

}  // namespace
}  // namespace brimvale
