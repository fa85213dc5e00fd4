// The application context: everything the shell needs from the application manifest, built once
// at start from data compiled into the program (identity, the window table, the updater settings,
// the capability policy, the page's files and the default window icon).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/policy.h"

namespace brimvale::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // page path in the asset table, e.g. "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true, visible = false, focus = false, resizable = true;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  CapabilityPolicy policy;
  const AssetTable* assets = nullptr;
  // 32 x 32 RGBA.
  std::span<const std::uint8_t> window_icon_rgba;
};

// The manifest's texts as compiled into the program.
struct ManifestTexts {
  std::string_view app;
  std::string_view permissions;
  std::span<const std::string_view> capabilities;
};

// Fails only when the compiled-in data is malformed (a build fault).
std::expected<Context, std::string> build_context(const ManifestTexts& texts, const AssetTable& assets);

// Whether a text is a semantic version (major.minor.patch, optional pre-release and build parts).
bool is_semver(std::string_view v);

// The default window icon: 32 x 32 RGBA.
std::span<const std::uint8_t> default_window_icon();

}  // namespace brimvale::shell
