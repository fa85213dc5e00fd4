// The release manifest check: which release of the game is current for a platform and branch.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "json/record.h"
#include "settings/settings.h"
#include "update/error.h"

namespace brimvale::update {

struct Manifest {
  std::string version;
  std::string platform;
  std::string url;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string changelog_html;
  std::string published_at;
  std::optional<std::string> filename;
  std::optional<std::string> branch;
  bool operator==(const Manifest&) const = default;
};

// None: the service has no release for this platform and branch.
using ManifestResult = std::expected<std::optional<Manifest>, UpdateError>;

struct ManifestCheckOptions {
  std::chrono::milliseconds time_limit{15'000};
  std::chrono::milliseconds retry_delay{800};
  // How the retry waits; tests replace it.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// With launcher_api_base(). The token is sent (as a bearer token) only for test and dev.
ManifestResult check_manifest(std::string_view platform, Branch branch, std::optional<std::string_view> token,
                              const ManifestCheckOptions& options = {});
ManifestResult check_manifest_at(std::string_view base, std::string_view platform, Branch branch,
                                 std::optional<std::string_view> token, const ManifestCheckOptions& options = {});
// One request and its status handling, without retry; `url` is the complete request address.
ManifestResult try_fetch_manifest_once(std::optional<std::string_view> token, const std::string& url,
                                       std::string_view platform, Branch branch,
                                       std::chrono::milliseconds time_limit = std::chrono::milliseconds{15'000});

}  // namespace brimvale::update

namespace brimvale::json {

template <>
struct RecordFields<update::Manifest> {
  using R = update::Manifest;
  static constexpr std::string_view name = "struct Manifest";
  static constexpr auto fields = std::make_tuple(
      required("version", &R::version), required("platform", &R::platform), required("url", &R::url),
      required("size_bytes", &R::size_bytes), required("sha256", &R::sha256),
      required("changelog_html", &R::changelog_html), required("published_at", &R::published_at),
      optional("filename", &R::filename), optional("branch", &R::branch));
};

}  // namespace brimvale::json
