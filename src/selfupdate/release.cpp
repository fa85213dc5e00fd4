/*
 * Turns the body of a release reply into an offer to update, or into none. The body is parsed
 * once, then read in two steps: the version and its companions through the record decoder, the
 * package entry by hand, for this build's platform alone. The version decides first, so a release
 * that is not newer ends the reading before its date or packages are looked at. Nothing is fetched
 * here, and the signature is only passed on for the updater to check.
 */
#include "selfupdate/release.h"

#include "config/datetime.h"
#include "config/semver.h"
#include "json/record.h"
#include "net/url.h"
#include "selfupdate/errors.h"

namespace brimvale::selfupdate {

namespace {

struct ReleaseHead {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

struct PlatformPackage {
  std::string url;
  std::string signature;
};

}  // namespace
}  // namespace brimvale::selfupdate

namespace brimvale::json {

// Specializations of a json template have to stand in its namespace, and before read_release first
// uses the codec for these types.
template <>
struct RecordFields<selfupdate::ReleaseHead> {
  using R = selfupdate::ReleaseHead;
  static constexpr std::string_view name = "struct LauncherRelease";
  static constexpr auto fields = std::make_tuple(required("version", &R::version), optional("notes", &R::notes),
                                                 optional("pub_date", &R::pub_date));
};

template <>
struct RecordFields<selfupdate::PlatformPackage> {
  using R = selfupdate::PlatformPackage;
  static constexpr std::string_view name = "struct PlatformPackage";
  static constexpr auto fields = std::make_tuple(required("url", &R::url), required("signature", &R::signature));
};

}  // namespace brimvale::json

namespace brimvale::selfupdate {

// The updater also expects this exact text in the signature's trusted comment, so a changed key
// must change in the published releases and their signatures too.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
#error "no platform key for this CPU"
#endif
}

bool allowed_address(std::string_view url) {
  auto origin = net::detail::origin_of(url);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  const auto& h = origin->host;
  return h == "localhost" || h == "[::1]" || h.starts_with("127.");
}

std::expected<std::optional<shell::LauncherRelease>, std::string> read_release(std::string_view body,
                                                                              std::string_view current_version) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(errors::invalid_release(doc.error().message()));
  auto head = json::Codec<ReleaseHead>::decode(*doc);
  if (!head) return std::unexpected(errors::invalid_release(head.error().message()));
  const auto offered = config::parse_semver(head->version);
  if (!offered) return std::unexpected(errors::invalid_release("version is not a semantic version"));
  const auto current = config::parse_semver(current_version);
  // With 0.6.0 running, an offered 0.6.0 or 0.5.9 gives none and 0.6.1 goes on. A running version
  // that does not parse compares with nothing, so any valid offer goes on.
  if (current && !(*offered > *current)) return std::optional<shell::LauncherRelease>{};

  if (head->pub_date && !config::parse_rfc3339(*head->pub_date))
    return std::unexpected(errors::invalid_release("pub_date is not an RFC 3339 date-time"));
  // Counted before the lookup, so that no choice between two entries is ever made silently.
  if (doc->count("platforms") > 1) return std::unexpected(errors::invalid_release("duplicate field `platforms`"));
  const json::Value* platforms = doc->find("platforms");
  if (!platforms || !platforms->is_object()) return std::unexpected(errors::invalid_release("no `platforms` object"));
  const auto key = platform_key();
  if (platforms->count(key) > 1)
    return std::unexpected(errors::invalid_release("duplicate platform `" + std::string(key) + "`"));
  const json::Value* entry = platforms->find(key);
  if (!entry) return std::unexpected(errors::no_package_for(key));
  auto package = json::Codec<PlatformPackage>::decode(*entry);
  if (!package) return std::unexpected(errors::invalid_release(package.error().message()));
  // The package address comes from the reply, so the check made on the configured endpoints does
  // not cover it.
  if (!allowed_address(package->url)) return std::unexpected(errors::bad_address("package address"));

  // The version goes out as it was written, not as parsed: the signature's trusted comment is
  // compared with it character by character.
  return shell::LauncherRelease{head->version,      std::string(current_version), std::move(head->notes),
                                std::move(head->pub_date), std::move(package->url), std::move(package->signature)};
}

}  // namespace brimvale::selfupdate
