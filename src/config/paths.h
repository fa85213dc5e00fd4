// Where the launcher keeps its files: the install root holds the game folders, its "Launcher"
// folder the settings, state files, logs and downloads. Nothing here touches the disk.
#pragma once

#include <filesystem>

namespace brimvale::config {

// $XDG_DATA_HOME/Brimvale, else ~/.local/share/Brimvale, else ./Brimvale when no home is known.
std::filesystem::path install_root();
std::filesystem::path launcher_dir();  // install root / "Launcher"
std::filesystem::path logs_dir();      // install root / "Launcher" / "logs"

}  // namespace brimvale::config
