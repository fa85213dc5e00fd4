#include "config/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace brimvale::config {

namespace {

std::filesystem::path data_home() {
  // An XDG path must be absolute; a relative one is ignored, as the base-directory rules say.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return x;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
    else return {};
  }
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace

std::filesystem::path install_root() {
  auto base = data_home();
  if (base.empty()) return std::filesystem::path(".") / "Brimvale";
  return base / "Brimvale";
}

std::filesystem::path launcher_dir() { return install_root() / "Launcher"; }

std::filesystem::path logs_dir() { return launcher_dir() / "logs"; }

}  // namespace brimvale::config
