/*
 * Builds a table from operation key to window patterns and answers look-ups against it. resolve()
 * parses the manifests into one permit map each, lets Resolver follow every capability reference
 * down to keys, and files the capability's window patterns under those keys. Bad input throws
 * anywhere below resolve(), which turns it into the error text. Afterwards allows() only reads the
 * table, so a key that no reference reached is refused.
 */
#include "shell/policy.h"

#include <fmt/format.h>
#include <fnmatch.h>
#include <nlohmann/json.hpp>
#include <set>

namespace brimvale::shell {

namespace {

using nlohmann::json;

struct Manifest {
  std::string plugin;                          // empty for a manifest of sets only
  std::map<std::string, std::string> permits;  // permission name -> command ("" for deny)
  std::vector<std::string> default_set;
};

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

// A missing "manifests", "commands" or "default" throws through at(); "plugin" and "aliases" may
// be absent.
std::map<std::string, Manifest, std::less<>> read_manifests(const json& root) {
  std::map<std::string, Manifest, std::less<>> out;
  for (auto& [name, m] : root.at("manifests").items()) {
    Manifest man;
    man.plugin = m.value("plugin", "");
    for (const auto& cj : m.at("commands")) {
      auto c = cj.get<std::string>();
      // "set_badge" gives "allow-set-badge" -> "set_badge" and "deny-set-badge" -> "". The command
      // is stored as spelled, since the dashes cannot be mapped back.
      man.permits[permission_name("allow-", c)] = c;
      man.permits[permission_name("deny-", c)] = "";
    }
    // Read after the commands, so an alias with the name of a generated permission replaces it.
    if (m.contains("aliases"))
      for (auto& [alias, c] : m.at("aliases").items())
        man.permits[alias] = alias.starts_with("deny-") ? "" : c.get<std::string>();
    man.default_set = m.at("default").get<std::vector<std::string>>();
    out.emplace(name, std::move(man));
  }
  return out;
}

class Resolver {
 public:
  // Keeps a reference only: the map must outlive the resolver.
  explicit Resolver(const std::map<std::string, Manifest, std::less<>>& manifests) : manifests_(manifests) {}

  // Adds the keys that a reference ("core:default", "core:window:allow-show", "shell:default")
  // reaches, once per path through the sets.
  void reach(std::string_view ref, std::vector<std::string>& keys, int depth = 0) {
    // Ends the recursion when default sets name each other in a circle.
    if (depth > 8) throw std::runtime_error(fmt::format("permission sets nest too deep at {}", ref));
    // The last colon splits, as manifest names may hold colons: "core:window:allow-show" is
    // "allow-show" in "core:window".
    auto colon = ref.rfind(':');
    if (colon == std::string_view::npos) throw std::runtime_error(fmt::format("bad permission reference {}", ref));
    auto manifest_name = ref.substr(0, colon);
    auto item = ref.substr(colon + 1);
    auto it = manifests_.find(manifest_name);
    if (it == manifests_.end()) throw std::runtime_error(fmt::format("unknown permission manifest {}", manifest_name));
    const Manifest& m = it->second;
    if (item == "default") {
      for (auto& member : m.default_set) {
        // A member with a colon is a full reference; a bare one belongs to this manifest.
        if (member.find(':') != std::string::npos) reach(member, keys, depth + 1);
        else reach(fmt::format("{}:{}", manifest_name, member), keys, depth + 1);
      }
      return;
    }
    auto p = m.permits.find(std::string(item));
    if (p == m.permits.end()) throw std::runtime_error(fmt::format("unknown permission {}", ref));
    // Keys added through other references stay.
    if (p->second.empty()) return;  // a deny permission grants nothing
    keys.push_back(fmt::format("plugin:{}|{}", m.plugin, p->second));
  }

 private:
  const std::map<std::string, Manifest, std::less<>>& manifests_;
};

}  // namespace

std::expected<CapabilityPolicy, std::string> CapabilityPolicy::resolve(std::string_view permissions_json,
                                                                       std::span<const std::string_view> capabilities) {
  // The policy is local to the block, so a failure part-way hands out no partial table.
  try {
    auto manifests = read_manifests(json::parse(permissions_json));
    Resolver resolver(manifests);
    CapabilityPolicy policy;
    for (auto text : capabilities) {
      auto cap = json::parse(text);
      auto windows = cap.at("windows").get<std::vector<std::string>>();
      for (const auto& rj : cap.at("permissions")) {
        auto ref = rj.get<std::string>();
        std::vector<std::string> keys;
        resolver.reach(ref, keys);
        // A key reached twice gets its patterns twice; allows() is unaffected, but grant_count()
        // counts both.
        for (auto& key : keys)
          for (auto& w : windows) policy.table_[key].push_back(w);
      }
    }
    return policy;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("capability policy: {}", e.what()));
  }
}

bool CapabilityPolicy::allows(std::string_view key, std::string_view window_label) const {
  auto it = table_.find(key);
  if (it == table_.end()) return false;
  // fnmatch needs a terminated string, which a view does not promise. With no flags set, "*" also
  // matches "/" and a leading dot.
  std::string label(window_label);
  for (auto& pattern : it->second)
    if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
  return false;
}

std::size_t CapabilityPolicy::grant_count() const {
  std::size_t n = 0;
  for (auto& [key, grants] : table_) n += grants.size();
  return n;
}

std::string CapabilityPolicy::refusal(std::string_view key, std::string_view window_label) {
  return fmt::format("{} not allowed on window \"{}\"", key, window_label);
}

// The outputs are views into `key`, which must outlive them, and are untouched on false.
bool split_plugin_key(std::string_view key, std::string_view& plugin, std::string_view& command) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return false;
  auto rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  // Both halves must be non-empty: "plugin:|listen" and "plugin:event|" are refused.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

}  // namespace brimvale::shell
