// The application's desktop entry, "$XDG_DATA_HOME/applications/<identifier>.desktop": what docks
// and task bars match the badge signal and the notifications' "desktop-entry" hint against, and
// what menus start. The launcher is one self-updating executable with no install step, so it
// writes the entry itself at every start, naming the executable it runs from.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace brimvale::shell {

struct DesktopEntry {
  std::string identifier;
  std::string name;                     // the product name
  std::filesystem::path executable;     // absolute
};

std::filesystem::path desktop_entry_path(const std::string& identifier);
std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry);
// Writes the entry unless the one there already reads the same. Returns whether it wrote.
std::expected<bool, std::string> install_desktop_entry(const DesktopEntry& entry);
// The same at `path` (desktop_entry_path's answer, empty when there is none): reads no
// environment, so it may run on a worker thread while the main thread starts the toolkit.
std::expected<bool, std::string> install_desktop_entry(const DesktopEntry& entry, const std::filesystem::path& path);

}  // namespace brimvale::shell
