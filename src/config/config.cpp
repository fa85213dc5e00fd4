/*
 * Resolves service base URLs from the environment with a built-in fallback, formats UTC times,
 * derives a language from the POSIX locale variables and hashes text. The functions keep no state
 * between calls, so a changed environment variable shows at the next call. The chat base falls
 * back to the news base, and the short locale is cut from the full tag.
 */
#include "config/config.h"

#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "build_config.h"
#include "json/value.h"

namespace brimvale::config {

namespace {

std::string base_from_env(const char* name) {
  // A value that is not valid UTF-8 is treated like an unset one.
  if (const char* v = std::getenv(name); v && json::valid_utf8(v)) return v;
  return std::string(build_config::service_base);
}

}  // namespace

std::string launcher_api_base() { return base_from_env("BRIMVALE_LAUNCHER_API_BASE"); }
std::string news_api_base() { return base_from_env("BRIMVALE_NEWS_API_BASE"); }

std::string chat_api_base() {
  if (const char* v = std::getenv("BRIMVALE_CHAT_API_BASE"); v && json::valid_utf8(v)) return without_trailing_slashes(v);
  return without_trailing_slashes(news_api_base());
}

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // Division truncates toward zero, so -1.5 s gives -1 and -500000000 here; the correction below
  // makes that -2 and 500000000, which prints as 23:59:58.5.
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {  // before 1970: count backwards, keep the fraction positive
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&tt, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return "1970-01-01T00:00:00Z";
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Padding to nine digits keeps the place value: 50 ms is 050000000, trimmed to 05.
    std::string digits = fmt::format("{:09}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + "Z";
}

std::string utc_now_iso() { return format_rfc3339(std::chrono::system_clock::now()); }

std::string system_locale_tag() {
  const char* v = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable counts as unset, so the next name is tried.
    if (const char* s = std::getenv(name); s && *s) {
      v = s;
      break;
    }
  }
  if (!v) return {};
  std::string s = v;
  s = s.substr(0, s.find_first_of(".@"));  // drop encoding and modifier
  if (s.empty() || s == "C" || s == "POSIX") return {};
  for (auto& c : s)
    if (c == '_') c = '-';
  return s;
}

std::string detect_locale() {
  std::string tag = system_locale_tag();
  if (tag.empty()) return "en";
  // Without a "-", find gives npos and the whole tag is kept.
  return tag.substr(0, tag.find('-'));
}

std::string sha256_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(64);
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace brimvale::config
