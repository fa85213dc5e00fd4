/*
 * Asks the release service which manifest is current for a platform and branch, and accepts the
 * reply only if it names that same platform and branch. check_manifest supplies the configured
 * base address; check_manifest_at builds the URL, decides whether the token may go along and
 * repeats a transient failure once. A single attempt maps the HTTP status to a result before it
 * parses the body. Three outcomes travel back: a manifest, an empty optional when there is no
 * release, or an UpdateError.
 */
#include "update/manifest.h"

#include "config/config.h"
#include "log/log.h"
#include "net/http.h"
#include "net/secrets.h"

namespace brimvale::update {

namespace {

using log::target::update;
using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// base + "/api/launcher/manifest" with the platform and branch as a form-encoded query.
std::expected<std::string, UpdateError> manifest_url(std::string_view base, std::string_view platform, Branch branch) {
  const net::QueryPair pairs[] = {{"platform", platform}, {"branch", branch_name(branch)}};
  auto url = net::with_query(std::string(base) + "/api/launcher/manifest", pairs);
  if (!url) return std::unexpected(UpdateError{UpdateError::Kind::Url, url.error()});
  return std::move(*url);
}

// Decides what earns the one retry. A 503 sent without a token counts, being an unexpected status
// of 500 or more; a 503 with a token has become BranchNotConfigured by then and is not repeated.
bool is_transient(const UpdateError& e) {
  return (e.kind == UpdateError::Kind::Http && e.transient) ||
         (e.kind == UpdateError::Kind::UnexpectedStatus && e.status >= 500);
}

// What the service answered is quoted with the request's token hidden: a service that echoes the
// request may have put it there.
ManifestResult checked(Manifest m, std::string_view platform, Branch branch, const net::Secrets& token) {
  if (m.platform != platform) {
    const std::string got = token.hide(m.platform);
    log::warn(update, "check_manifest: platform mismatch requested={} received={}", platform, got);
    return std::unexpected(UpdateError{UpdateError::Kind::PlatformMismatch, std::string(platform), got});
  }
  // A manifest without a branch is taken as prod. Asking for test and getting no branch is
  // therefore a mismatch, reported with "<missing>" as the received value.
  const bool branch_ok = m.branch ? *m.branch == branch_name(branch) : branch == Branch::Prod;
  if (!branch_ok) {
    const std::string got = token.hide(m.branch.value_or("<missing>"));
    log::warn(update, "check_manifest: branch mismatch requested={} received={}", branch_name(branch), got);
    return std::unexpected(UpdateError{UpdateError::Kind::BranchMismatch, std::string(branch_name(branch)), got});
  }
  return std::optional<Manifest>(std::move(m));
}

}  // namespace

ManifestResult try_fetch_manifest_once(std::optional<std::string_view> token, const std::string& url,
                                       std::string_view platform, Branch branch, std::chrono::milliseconds time_limit) {
  const auto start = Clock::now();
  auto request = net::get(url, time_limit);
  // A credential: the client never carries it to another origin on a redirect.
  if (token) request.bearer(*token);
  auto reply = net::fetch(request);
  if (!reply) return std::unexpected(UpdateError::http(reply.error().message(), reply.error().transient()));

  const int status = reply->status;
  // No release is a valid answer rather than an error, so it returns as a success holding nothing
  // and is not retried.
  if (status == 404) {
    log::info(update, "check_manifest: server has no release for platform={} ({}ms)", platform, ms_since(start));
    return std::nullopt;
  }
  // With a token, 401 and 503 have meanings of their own, so both are tested before the general
  // range check, which would turn them into plain unexpected statuses.
  if (token && status == 401) {
    log::warn(update, "check_manifest: 401 on test branch — token rejected by server");
    return std::unexpected(UpdateError{UpdateError::Kind::BranchTokenRejected, {}, {}, 401});
  }
  if (token && status == 503) {
    log::warn(update, "check_manifest: 503 on test branch — server has no token configured");
    return std::unexpected(UpdateError{UpdateError::Kind::BranchNotConfigured});
  }
  if (status < 200 || status > 299) {
    log::warn(update, "check_manifest: unexpected status {}", status);
    return std::unexpected(UpdateError::unexpected_status(static_cast<std::uint16_t>(status)));
  }
  auto manifest = json::read<Manifest>(reply->body);
  if (!manifest) return std::unexpected(UpdateError::http("error decoding response body: " + manifest.error()));
  // Built from the request after the bearer token was set, so that the token can be hidden in text
  // the service sent before it is logged or put in an error.
  const auto token_hidden = net::Secrets::of(request);
  auto result = checked(std::move(*manifest), platform, branch, token_hidden);
  if (result && *result)
    log::info(update, "check_manifest: got version={} size={} bytes ({}ms)", token_hidden.hide((*result)->version),
              (*result)->size_bytes, ms_since(start));
  return result;
}

ManifestResult check_manifest_at(std::string_view base, std::string_view platform, Branch branch,
                                 std::optional<std::string_view> token, const ManifestCheckOptions& options) {
  auto url = manifest_url(base, platform, branch);
  if (!url) return std::unexpected(url.error());
  // Dropped before the log line and the request, so the log tells what is really sent, and a 401
  // or 503 on other branches is handled as an ordinary status.
  if (branch != Branch::Test && branch != Branch::Dev) token.reset();
  log::info(update, "check_manifest: GET {} for platform={} launcher_branch={} manifest_branch={} (token={})",
            net::shown_url(*url), platform, branch_name(branch), branch_name(branch), token ? "yes" : "no");

  auto first = try_fetch_manifest_once(token, *url, platform, branch, options.time_limit);
  // Any success ends here, including the empty one for no release, as does an error that a repeat
  // would not be expected to cure.
  if (first || !is_transient(first.error())) return first;
  log::warn(update, "check_manifest: transient error ({}), retrying once in {}ms", first.error().message(),
            options.retry_delay.count());
  // The default sleep blocks the calling thread. With the default options, two requests that each
  // use their full limit add up to 15 + 0.8 + 15 = 30.8 seconds.
  options.sleep(options.retry_delay);
  auto second = try_fetch_manifest_once(token, *url, platform, branch, options.time_limit);
  if (second) log::info(update, "check_manifest: retry succeeded");
  else log::warn(update, "check_manifest: retry also failed: {}", second.error().message());
  // The second result stands even if it is transient again; the first error survives only in the
  // log.
  return second;
}

ManifestResult check_manifest(std::string_view platform, Branch branch, std::optional<std::string_view> token,
                              const ManifestCheckOptions& options) {
  return check_manifest_at(config::launcher_api_base(), platform, branch, token, options);
}

}  // namespace brimvale::update
