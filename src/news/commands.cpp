#include "news/commands.h"

#include "config/config.h"
#include "log/log.h"
#include "news/news.h"

namespace brimvale::cmd {

Answer fetch_news(App&, const Args& a) {
  BRIMVALE_ARG(lang_arg, a.optional<std::string>("lang"));
  // The system's language, not the page's: the page always names its own.
  const std::string lang = lang_arg ? std::move(*lang_arg) : config::detect_locale();
  log::info(log::target::root, "fetch_news: invoked (lang={})", lang);
  auto items = news::fetch_published(lang);
  if (!items) {
    log::warn(log::target::root, "fetch_news: failed: {}", items.error().message());
    return fail(items.error().message());
  }
  return json::to_json(*items);
}

}  // namespace brimvale::cmd
