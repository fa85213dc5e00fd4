// The capability policy: which shell operations ("plugin:<plug-in>|<command>") the page of each
// window may call. Resolved once at start from the permission manifests and the capability files
// (compiled into the program), then consulted on every plug-in call with the label of the window
// whose page sent it. The program's own commands are not subject to it.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::shell {

class CapabilityPolicy {
 public:
  // One grant per capability reference that reaches a command: the capability's window pattern.
  using Table = std::map<std::string, std::vector<std::string>, std::less<>>;

  // `permissions_json`: the manifests ({"manifests": {...}}); `capabilities`: one JSON text each.
  // Every reference must name an existing permission or set.
  static std::expected<CapabilityPolicy, std::string> resolve(std::string_view permissions_json,
                                                               std::span<const std::string_view> capabilities);

  // Whether a window with this label may call the operation with this key.
  bool allows(std::string_view key, std::string_view window_label) const;

  const Table& table() const { return table_; }
  std::size_t grant_count() const;

  // The page's rejection text for a refused operation.
  static std::string refusal(std::string_view key, std::string_view window_label);

 private:
  Table table_;
};

// "plugin:event|listen" -> {"event", "listen"}; false when the text is not a plug-in key.
bool split_plugin_key(std::string_view key, std::string_view& plugin, std::string_view& command);

}  // namespace brimvale::shell
