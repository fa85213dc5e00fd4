#include "selfupdate/updater.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "config/config.h"
#include "config/version.h"
#include "fs/os_error.h"
#include "net/http.h"
#include "selfupdate/errors.h"
#include "selfupdate/install.h"
#include "selfupdate/minisign.h"
#include "selfupdate/release.h"
#include "selfupdate/staging.h"
#include "shell/linux/process.h"
#include "shell/linux/xdg_autostart.h"

namespace brimvale::selfupdate {

namespace {

constexpr std::array<std::uint8_t, 4> kElfMagic{0x7f, 'E', 'L', 'F'};

constexpr std::string_view kStagingPrefix = "launcher-update";
constexpr std::string_view kStagingSuffix = ".partial";

// The signature's trusted comment is exactly "brimvale <version> <platform>", so a package signed
// for an older release or another platform cannot be passed off as this one.
bool names_release(std::string_view comment, std::string_view version, std::string_view platform) {
  return comment == fmt::format("brimvale {} {}", version, platform);
}

// The staging file of a release's package: named after its address and signature, which together
// say which bytes are wanted, so that only an attempt at the same package resumes it.
std::filesystem::path staging_file(const std::filesystem::path& dir, const shell::LauncherRelease& release) {
  const auto id = config::sha256_hex(release.package_url + "\n" + release.signature).substr(0, 16);
  return dir / fmt::format("{}-{}{}", kStagingPrefix, id, kStagingSuffix);
}

// Packages of other releases, staged by attempts that never finished, are of no further use.
void discard_other_staging(const std::filesystem::path& keep) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(keep.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    const auto name = path.filename().string();
    std::error_code ignored;
    if (path != keep && name.starts_with(kStagingPrefix) && name.ends_with(kStagingSuffix))
      std::filesystem::remove(path, ignored);
  }
}

void discard(const std::filesystem::path& staged) {
  std::error_code ignored;
  std::filesystem::remove(staged, ignored);
}

class Updater final : public shell::Updater {
 public:
  Updater(const UpdaterConfig& config, PublicKey key) : config_(config), key_(key) {}

  std::expected<std::optional<shell::LauncherRelease>, std::string> check() override {
    std::string last_error;
    for (const auto& endpoint : config_.endpoints) {
      auto release = ask(endpoint);
      if (release) return release;
      last_error = std::move(release.error());
    }
    return std::unexpected(last_error);
  }

  shell::Status download_and_install(const shell::LauncherRelease& release, const ChunkCallback& on_chunk,
                                     const std::function<void()>& downloaded) override {
    // One install at a time: they would share the staging file and the names beside the launcher.
    // Within the process the next one waits; another process sharing the files is told that an
    // update is under way.
    static std::mutex installing;
    std::lock_guard lock(installing);
    if (auto writable = check_writable(config_.executable); !writable) return writable;
    // What can be judged before the download is judged first.
    auto sig = parse_signature(release.signature);
    if (!sig) return std::unexpected(sig.error());
    if (sig->key_id != key_.key_id) return std::unexpected(std::string(errors::kOtherKey));
    // Held until the executable is replaced or the attempt fails: from the first byte staged to the
    // check after the swap, no other launcher process writes, empties or removes what this one
    // checks and installs, nor the previous launcher it keeps until then.
    auto held = UpdateLock::try_take(config_.staging_dir);
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::unexpected(std::string(errors::kUpdateUnderWay));
    if (auto cleared = clear_next_executable(config_.executable); !cleared) return cleared;

    const auto staging = staging_file(config_.staging_dir, release);
    discard_other_staging(staging);
    // A download that fails on the way keeps its bytes staged: the next attempt asks for the rest.
    auto staged = download_package(release.package_url, staging, config_.package, on_chunk);
    if (!staged) return std::unexpected(staged.error());
    downloaded();
    auto installed = verify_and_install(release, *sig, *staged);
    discard(staging);
    return installed;
  }

  std::string restart() override {
    if (config_.before_restart) config_.before_restart();
    return errors::restart_failed(fs::os_error_text(shell::exec_replace(config_.executable, config_.args)));
  }

 private:
  std::expected<std::optional<shell::LauncherRelease>, std::string> ask(const std::string& endpoint) {
    auto request = net::get(endpoint, config_.check_time_limit);
    request.max_body_bytes = config_.max_release_bytes;
    auto reply = net::fetch(request);
    if (!reply) {
      if (reply.error().kind == net::ErrorKind::BodyTooLarge)
        return std::unexpected(errors::release_too_large(config_.max_release_bytes));
      return std::unexpected(errors::endpoint_failed(reply.error().message()));
    }
    if (reply->status == 204) return std::optional<shell::LauncherRelease>{};
    if (reply->status != 200) return std::unexpected(errors::endpoint_status(reply->status));
    return read_release(reply->body, config_.current_version);
  }

  // Everything here works on the staged bytes; the install location is touched only at the end.
  // The bytes are read from the staging file as it was opened, never again by its name.
  shell::Status verify_and_install(const shell::LauncherRelease& release, const Signature& sig,
                                   const StagedPackage& staged) {
    // The hash of the bytes the signature vouches for: taken as they arrived for the usual form;
    // of the file as it was checked for the older form, which signs the bytes themselves.
    std::array<std::uint8_t, 64> vouched = staged.prehash;
    if (sig.algorithm == Signature::Algorithm::Prehashed) {
      if (auto verified = verify(sig, key_, staged.prehash, {}); !verified) return verified;
    } else {
      auto verified = verify_legacy(staged.file.get(), sig, key_);
      if (!verified) return std::unexpected(verified.error());
      vouched = *verified;
    }
    if (!names_release(sig.trusted_comment, release.version, platform_key()))
      return std::unexpected(errors::other_release(release.version, platform_key()));
    if (staged.size < kElfMagic.size() || staged.head != kElfMagic)
      return std::unexpected(std::string(errors::kNotExecutable));
    // Copied from the first byte: the download left the file's offset at its end.
    if (::lseek(staged.file.get(), 0, SEEK_SET) < 0) return std::unexpected(errors::io(fs::os_error_text(errno)));
    return replace_executable(config_.executable, staged.file.get(), vouched);
  }

  const UpdaterConfig& config_;
  PublicKey key_;
};

}  // namespace

std::expected<ReleaseSource, std::string> release_source(std::string_view app_manifest_json) {
  try {
    const auto app = nlohmann::json::parse(app_manifest_json);
    const auto& updater = app.at("updater");
    ReleaseSource source{updater.at("endpoints").get<std::vector<std::string>>(),
                         updater.at("pubkey").get<std::string>()};
    if (const char* host = std::getenv("BRIMVALE_RELEASE_HOST"); host && *host) {
      std::string base = host;
      while (base.ends_with('/')) base.pop_back();
      source.endpoints = {base + std::string(kReleasePath)};
    }
    return source;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("manifest: ") + e.what());
  }
}

std::expected<UpdaterConfig, std::string> process_config(std::string_view app_manifest_json,
                                                         std::vector<std::string> args) {
  auto source = release_source(app_manifest_json);
  if (!source) return std::unexpected(source.error());
  UpdaterConfig config;
  config.endpoints = std::move(source->endpoints);
  config.public_key = std::move(source->public_key);
  config.current_version = std::string(config::app_version());
  config.executable = shell::current_executable();
  config.args = std::move(args);
  config.staging_dir = update_folder();
  return config;
}

std::expected<std::unique_ptr<shell::Updater>, std::string> LinuxSelfUpdater::create() {
  if (!config_) return std::unexpected(config_.error());
  if (config_->endpoints.empty()) return std::unexpected(std::string(errors::kNoEndpoint));
  for (const auto& endpoint : config_->endpoints)
    if (!allowed_address(endpoint)) return std::unexpected(errors::bad_address("release endpoint"));
  auto key = parse_public_key(config_->public_key);
  if (!key) return std::unexpected(key.error());
  return std::make_unique<Updater>(*config_, *key);
}

}  // namespace brimvale::selfupdate
