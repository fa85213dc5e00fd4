/*
 * Builds the text of the entry and puts it in the user's data folder, writing only when the file
 * there differs. The one-argument install works out the path from the environment and hands over
 * to the two-argument one, which composes the text, compares it with the old file, creates the
 * folder and then replaces the file. A failure at one of these steps comes back as text, and
 * nothing after it is tried.
 */
#include "shell/linux/desktop_entry.h"

#include <cstdlib>
#include <system_error>

#include "fs/atomic_file.h"
#include "fs/os_error.h"
#include "shell/linux/xdg_autostart.h"

namespace brimvale::shell {

std::filesystem::path desktop_entry_path(const std::string& identifier) {
  std::filesystem::path data;
  // A relative or empty XDG_DATA_HOME counts as unset, so HOME is tried next. With neither
  // absolute the path is empty, which install_desktop_entry reports as an error. HOME=/home/a and
  // the identifier x give /home/a/.local/share/applications/x.desktop.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') data = x;
  else if (const char* h = std::getenv("HOME"); h && h[0] == '/') data = std::filesystem::path(h) / ".local" / "share";
  else return {};
  return data / "applications" / (identifier + ".desktop");
}

std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry) {
  if (entry.executable.empty() || !entry.executable.is_absolute())
    return std::unexpected(std::string("the launcher's path is unknown"));
  auto exec = desktop_exec_quote(entry.executable.string());
  if (!exec) return std::unexpected("the launcher's path cannot be written into a desktop entry: " + exec.error());
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + entry.name + "\nExec=" + *exec +
                     "\nTerminal=false\nCategories=Game;\nStartupNotify=true\nX-GNOME-UsesNotifications=true\n";
  // The window's class is the program's file name (GTK's default), so docks match it to this entry.
  if (const auto name = entry.executable.filename().string(); name.find_first_of("\t\n\r") == std::string::npos)
    text += "StartupWMClass=" + name + "\n";
  return text;
}

std::expected<bool, std::string> install_desktop_entry(const DesktopEntry& entry) {
  return install_desktop_entry(entry, desktop_entry_path(entry.identifier));
}

std::expected<bool, std::string> install_desktop_entry(const DesktopEntry& entry, const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(std::string("no data folder"));
  auto text = desktop_entry_text(entry);
  if (!text) return std::unexpected(text.error());
  // Read no further than the new text (and one byte): anything else there, a FIFO or a huge file
  // included, is simply replaced.
  if (auto old = fs::read_regular_file(path, text->size()); old && !old->missing && old->content == *text) return false;
  std::error_code ec;
  // A folder that exists already is no error here, so ec is set only when the folder cannot be
  // had.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fs::os_error_text(ec));
  if (auto w = fs::replace_file(path, path.string() + ".tmp", *text); !w) return std::unexpected(w.error());
  return true;
}

}  // namespace brimvale::shell
