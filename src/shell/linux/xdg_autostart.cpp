#include "shell/linux/xdg_autostart.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "fs/atomic_file.h"
#include "fs/os_error.h"

namespace brimvale::shell {

namespace {

std::filesystem::path config_home() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return std::filesystem::path(h) / ".config";
  return {};
}

}  // namespace

std::string desktop_exec_quote(std::string_view arg) {
  // Inside double quotes, ", `, $ and \ are escaped with a backslash; the key's value then escapes
  // each backslash again. A literal % is written %%.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::filesystem::path current_executable() {
  // Read once: after a self-update has replaced the file, the link names a deleted file.
  static const std::filesystem::path exe = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return exe;
}

XdgAutostart::XdgAutostart(std::string identifier, std::filesystem::path executable, std::string name)
    : identifier_(std::move(identifier)), executable_(std::move(executable)), name_(std::move(name)) {}

std::filesystem::path XdgAutostart::entry_path() const {
  auto base = config_home();
  if (base.empty()) return {};
  return base / "autostart" / (identifier_ + ".desktop");
}

std::string XdgAutostart::entry_text() const {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ + "\nExec=" +
         desktop_exec_quote(executable_.string()) + " --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (path.empty()) return std::unexpected(std::string("no configuration folder"));
  auto r = fs::read_file(path);
  if (!r) return std::unexpected(r.error());
  if (r->missing) return false;
  // An entry that a desktop's settings switched off counts as off.
  return r->content.find("\nHidden=true") == std::string::npos &&
         r->content.find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (path.empty()) return std::unexpected(std::string("no configuration folder"));
  if (executable_.empty() || !executable_.is_absolute()) return std::unexpected(std::string("the launcher's path is unknown"));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fs::os_error_text(ec));
  auto w = fs::replace_file(path, path.string() + ".tmp", entry_text());
  if (!w) return std::unexpected(w.error());
  return {};
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (path.empty()) return std::unexpected(std::string("no configuration folder"));
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(fs::os_error_text(ec));
  return {};
}

}  // namespace brimvale::shell
