// Starting the installed game: the bundle "Brimvale.app" in the branch's game folder, handed to the
// platform's game-start tool (macOS `open -W`; on Linux our own `brimvale-open`, which takes the
// same arguments) with the branch's server mode, in the game folder. The tool stays alive until the
// game has quit, so its exit status is the game's.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "shell/linux/process.h"

namespace brimvale::launch {

inline constexpr std::string_view kBundleName = "Brimvale.app";
inline constexpr std::string_view kGameStartTool = "brimvale-open";

struct LaunchError {
  enum class Kind {
    NotFound,  // "game executable not found at {}" with the bundle's path
    Io,        // "I/O error: {}" with the system's text
  };
  Kind kind;
  std::string detail;
  std::string message() const;
};

// "ReleaseHost", "PublicTestHost", "TestHost", "DevHost".
std::string_view server_mode(Branch branch);

// The game-start tool: the one installed beside the launcher, else the one on PATH.
std::filesystem::path game_start_tool();

// Starts the game of `branch` with its server-mode name. The child is the game-start tool.
std::expected<shell::Child, LaunchError> launch_game(Branch branch, std::string_view mode);

}  // namespace brimvale::launch
