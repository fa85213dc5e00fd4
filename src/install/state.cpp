#include "install/state.h"

#include <filesystem>

#include "fs/atomic_file.h"
#include "install/layout.h"
#include "install/text.h"
#include "log/log.h"

namespace brimvale::install {

namespace {

using log::target::install;

std::unexpected<InstallError> io_error(std::string detail) {
  return std::unexpected(InstallError{InstallError::Kind::Io, std::move(detail)});
}

}  // namespace

std::string InstallError::message() const {
  return (kind == Kind::Io ? "I/O error: " : "invalid state JSON: ") + detail;
}

std::expected<std::optional<InstalledState>, InstallError> read_state(Branch branch) {
  const auto path = launcher_state_path(branch);
  auto file = fs::read_file(path);
  if (file && file->missing) {
    log::info(install, "read_state: no state file at {} (fresh install)", path.string());
    return std::nullopt;
  }
  if (file && !json::valid_utf8(file->content)) file = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!file) {
    log::warn(install, "read_state: failed to read {}: {}", path.string(), file.error());
    return io_error(file.error());
  }
  auto state = json::read<InstalledState>(file->content);
  if (!state) return std::unexpected(InstallError{InstallError::Kind::Json, state.error()});
  log::info(install, "read_state: loaded version={} platform={} from {}", state->installed_version,
            state->installed_platform, path.string());
  return std::optional<InstalledState>(std::move(*state));
}

std::expected<void, InstallError> write_state(Branch branch, const InstalledState& state) {
  const auto path = launcher_state_path(branch);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return io_error(os_error_text(ec));
  auto tmp = path;
  tmp += ".tmp";
  // Written as it is serialised: the file manifest of a large game is never held as one text.
  try {
    auto w = fs::replace_file(path, tmp, [&](const fs::Pieces& write) { json::write_pretty(state, write); });
    if (!w) return io_error(w.error());
  } catch (const nlohmann::json::exception& e) {  // a text that is not UTF-8; the old file stays
    return std::unexpected(InstallError{InstallError::Kind::Json, e.what()});
  }
  log::info(install, "write_state: persisted version={} platform={} to {}", state.installed_version,
            state.installed_platform, path.string());
  return {};
}

}  // namespace brimvale::install
