// Where a branch's game lives and where its install state is recorded. Pure path arithmetic.
#pragma once

#include <filesystem>

#include "settings/settings.h"

namespace brimvale::install {

// install root / "Game" for prod, install root / "Game-<branch>" otherwise.
std::filesystem::path game_dir(Branch branch);
// Launcher / "state.json" for prod, Launcher / "state-<branch>.json" otherwise.
std::filesystem::path launcher_state_path(Branch branch);

}  // namespace brimvale::install
