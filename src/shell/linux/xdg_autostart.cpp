#include "shell/linux/xdg_autostart.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "fs/atomic_file.h"
#include "fs/os_error.h"
#include "json/value.h"

namespace brimvale::shell {

namespace {

// Far above any entry this launcher writes: what is read of one, to look at or to put back.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// Whatever the user's folder holds at the entry's name: never a wait on a FIFO, never a huge read.
std::expected<fs::ReadResult, std::string> read_entry(const std::filesystem::path& path) {
  auto r = fs::read_regular_file(path, kMaxEntryBytes);
  if (!r) return std::unexpected(fs::describe(r.error(), "the autostart entry", kMaxEntryBytes));
  return std::move(*r);
}

std::filesystem::path config_home() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return std::filesystem::path(h) / ".config";
  return {};
}

// Nothing is there, or a file stands where a folder on the way should be ("Not a directory").
bool no_entry_can_exist(const std::filesystem::path& entry) {
  std::error_code ec;
  return std::filesystem::symlink_status(entry, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_quote(std::string_view arg) {
  // A desktop entry is UTF-8 text, and of the control characters only tab, newline and carriage
  // return have an escape: anything else cannot be written down.
  if (!json::valid_utf8(arg)) return std::unexpected(std::string("not valid UTF-8"));
  for (unsigned char c : arg)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
      return std::unexpected(std::string("holds a control character"));
  // Inside double quotes, ", `, $ and \ are escaped with a backslash; a literal % is written %%.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Then the escapes of a string value: each backslash doubled, tab, newline and carriage return
  // written as \t, \n and \r (a raw newline would end the line and start a key of its own).
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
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

std::expected<std::string, std::string> XdgAutostart::entry_text() const {
  auto exec = desktop_exec_quote(executable_.string());
  if (!exec) return std::unexpected("the launcher's path cannot be written into an autostart entry: " + exec.error());
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ + "\nExec=" + *exec +
         " --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (path.empty()) return std::unexpected(std::string("no configuration folder"));
  if (no_entry_can_exist(path)) return false;
  auto r = read_entry(path);
  if (!r) return std::unexpected(r.error());
  if (r->missing) return false;
  // An entry that a desktop's settings switched off counts as off.
  return r->content.find("\nHidden=true") == std::string::npos &&
         r->content.find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
}

Status XdgAutostart::enable() {
  if (entry_path().empty()) return std::unexpected(std::string("no configuration folder"));
  if (executable_.empty() || !executable_.is_absolute()) return std::unexpected(std::string("the launcher's path is unknown"));
  auto text = entry_text();
  if (!text) return std::unexpected(text.error());
  return write_entry(*text);
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (path.empty()) return std::unexpected(std::string("no configuration folder"));
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && !no_entry_can_exist(path)) return std::unexpected(fs::os_error_text(ec));
  return {};
}

std::expected<Autostart::Entry, std::string> XdgAutostart::snapshot() {
  auto path = entry_path();
  if (path.empty()) return std::unexpected(std::string("no configuration folder"));
  if (no_entry_can_exist(path)) return Entry{};
  auto r = read_entry(path);
  if (!r) return std::unexpected(r.error());
  if (r->missing) return Entry{};
  return Entry{std::move(r->content)};
}

Status XdgAutostart::restore(const Entry& entry) { return entry ? write_entry(*entry) : disable(); }

Status XdgAutostart::write_entry(const std::string& text) {
  auto path = entry_path();
  if (path.empty()) return std::unexpected(std::string("no configuration folder"));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fs::os_error_text(ec));
  return fs::replace_file(path, path.string() + ".tmp", text);
}

}  // namespace brimvale::shell
