// The launcher's own self-updater: asks the release endpoint for the newest launcher, downloads its
// package outside the install location, proves it was signed by the configured key (minisign,
// checked on the complete bytes), writes it in place of the running executable and restarts into
// it with the original arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "selfupdate/package.h"
#include "shell/platform.h"

namespace brimvale::selfupdate {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order
  std::string public_key;              // base64 of a minisign public key file; never logged
  std::string current_version;
  std::filesystem::path executable;    // the running launcher, replaced by an update
  std::vector<std::string> args;       // the original arguments, the program's own name first
  // Where a package waits for its signature check (the launcher's downloads folder), in a file
  // named after the release's package, so that a later attempt resumes only the same package; the
  // update lock lives here too.
  std::filesystem::path staging_dir;
  std::uint64_t max_release_bytes = 1u << 20;
  std::chrono::milliseconds check_time_limit{30'000};
  PackageLimits package;
  // The host's last words before its image is replaced (flushing, handing back descriptors).
  std::function<void()> before_restart;
};

// The updater's endpoints and key as the application manifest gives them. $BRIMVALE_RELEASE_HOST,
// when set, takes the place of the configured release host (a local stand-in of the release host;
// the key stays the build's).
struct ReleaseSource {
  std::vector<std::string> endpoints;
  std::string public_key;
};
std::expected<ReleaseSource, std::string> release_source(std::string_view app_manifest_json);

// The configuration of this process: the manifest's endpoints and key (see release_source), the
// running version and executable, the launcher's downloads folder for staging.
std::expected<UpdaterConfig, std::string> process_config(std::string_view app_manifest_json,
                                                         std::vector<std::string> args);

class LinuxSelfUpdater final : public shell::SelfUpdater {
 public:
  explicit LinuxSelfUpdater(std::expected<UpdaterConfig, std::string> config) : config_(std::move(config)) {}
  std::expected<std::unique_ptr<shell::Updater>, std::string> create() override;

 private:
  std::expected<UpdaterConfig, std::string> config_;
};

}  // namespace brimvale::selfupdate
