// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop,
// whose Exec line starts the launcher with "--minimized".
#pragma once

#include <filesystem>
#include <string>

#include "shell/platform.h"

namespace brimvale::shell {

class XdgAutostart final : public Autostart {
 public:
  // `executable`: absolute path of the program the entry starts.
  XdgAutostart(std::string identifier, std::filesystem::path executable, std::string name);

  std::expected<bool, std::string> is_enabled() override;
  Status enable() override;
  Status disable() override;
  std::expected<Entry, std::string> snapshot() override;
  Status restore(const Entry& entry) override;

  std::filesystem::path entry_path() const;
  // The desktop entry's text, or why the launcher's path cannot be written into one.
  std::expected<std::string, std::string> entry_text() const;

 private:
  Status write_entry(const std::string& text);

  std::string identifier_;
  std::filesystem::path executable_;
  std::string name_;
};

// Quotes one argument for an Exec key (desktop-entry rules, then string-value escaping), or says
// why it cannot be written into a desktop entry (not UTF-8, a control character without an escape).
std::expected<std::string, std::string> desktop_exec_quote(std::string_view arg);

// This process's executable, from /proc/self/exe as it was at the first call.
std::filesystem::path current_executable();

}  // namespace brimvale::shell
