/*
 * Both functions branch on prod alike, so a branch's game folder and its state file carry the same
 * suffix, and neither can coincide with prod's unsuffixed names.
 */
#include "install/layout.h"

#include <string>

#include "config/paths.h"

namespace brimvale::install {

std::filesystem::path game_dir(Branch branch) {
  if (branch == Branch::Prod) return config::install_root() / "Game";
  return config::install_root() / ("Game-" + std::string(branch_name(branch)));
}

std::filesystem::path launcher_state_path(Branch branch) {
  if (branch == Branch::Prod) return config::launcher_dir() / "state.json";
  return config::launcher_dir() / ("state-" + std::string(branch_name(branch)) + ".json");
}

}  // namespace brimvale::install
