/*
 * Maps a branch to its server mode and starts that branch's installed bundle through the
 * game-start tool. launch_game checks that the bundle exists, builds the tool's argument vector
 * and spawns it in the game folder. It neither takes nor clears the running flag, which is left to
 * the caller.
 */
#include "launch/launch.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "fs/os_error.h"
#include "install/layout.h"
#include "install/text.h"
#include "log/log.h"

namespace brimvale::launch {

using log::target::launch;

std::string LaunchError::message() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("game executable not found at {}", detail);
    case Kind::Io: return fmt::format("I/O error: {}", detail);
  }
  return detail;
}

std::string_view server_mode(Branch branch) {
  switch (branch) {
    case Branch::Prod: return "ReleaseHost";
    case Branch::PublicTest: return "PublicTestHost";
    case Branch::Test: return "TestHost";
    case Branch::Dev: return "DevHost";
  }
  return "ReleaseHost";
}

std::filesystem::path game_start_tool() { return shell::beside_executable_or_path(kGameStartTool); }

std::expected<shell::Child, LaunchError> launch_game(Branch branch, std::string_view mode) {
  const auto dir = install::game_dir(branch);
  const auto app = dir / kBundleName;
  const auto app_text = install::path_text(app);
  struct stat st {};
  // Tests for existence only; a bundle without a usable executable still spawns the tool, and the
  // fault shows in the tool's exit status.
  if (::stat(app.c_str(), &st) != 0) {
    log::warn(launch, "launch_game: executable missing at {}", app_text);
    return std::unexpected(LaunchError{LaunchError::Kind::NotFound, app_text});
  }
  const auto tool = game_start_tool();
  shell::SpawnSpec spec;
  spec.argv = {tool.string(), "-W", app.string(), "--args", "--server-mode", std::string(mode)};
  // A tool path without a folder part is a bare name, which has to be looked up on PATH.
  spec.search_path = !tool.has_parent_path();
  spec.cwd = dir;
  auto child = shell::spawn(spec);
  if (!child) return std::unexpected(LaunchError{LaunchError::Kind::Io, fs::os_error_text(child.error())});
  log::info(launch, "launch_game: spawned {} (pid={}) cwd={} server_mode={}", app_text, child->pid(),
            install::path_text(dir), mode);
  return *child;
}

}  // namespace brimvale::launch
