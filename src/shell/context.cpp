/*
 * Parses the manifest's JSON into a Context, field by field, and has the capability policy
 * resolved from its own texts. Required keys are read with at(), which throws when they are
 * absent, and optional ones with value(), which supplies a default. The one catch in build_context
 * turns those exceptions into an error text, so callers get either a complete Context or a
 * message.
 */
#include "shell/context.h"

#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/semver.h"
#include "config/version.h"
#include "shell/glyphs.h"

namespace brimvale::shell {

bool is_semver(std::string_view v) { return config::parse_semver(v).has_value(); }

std::span<const std::uint8_t> default_window_icon() {
  // Static, because the returned span only points at these 32 * 32 * 4 = 4096 bytes.
  static constexpr auto icon = glyphs::crystal<32>(glyphs::Tint::Colour);
  return icon;
}

std::expected<Context, std::string> build_context(const ManifestTexts& texts, const AssetTable& assets) {
  try {
    auto app = nlohmann::json::parse(texts.app);
    Context ctx;
    ctx.product_name = app.at("productName").get<std::string>();
    // The linked version object decides (it carries the manifest's version unless a test build
    // links another one).
    ctx.version = std::string(config::app_version());
    if (!is_semver(ctx.version)) return std::unexpected("manifest: version is not a semantic version");
    ctx.identifier = app.at("identifier").get<std::string>();
    ctx.description = app.value("description", "");
    for (auto& w : app.at("windows")) {
      WindowConfig c;
      c.label = w.at("label").get<std::string>();
      c.url = w.value("url", "index.html");
      // Needs product_name to have been read already, as it is the title of a window that names
      // none.
      c.title = w.value("title", ctx.product_name);
      // The fallback is the struct's own initial value, 800 here and 600 for the height.
      c.width = w.value("width", c.width);
      c.height = w.value("height", c.height);
      c.min_width = w.value("minWidth", 0);
      c.min_height = w.value("minHeight", 0);
      c.center = w.value("center", true);
      c.visible = w.value("visible", false);
      c.focus = w.value("focus", false);
      c.resizable = w.value("resizable", true);
      ctx.windows.push_back(std::move(c));
    }
    auto& updater = app.at("updater");
    ctx.updater_endpoints = updater.at("endpoints").get<std::vector<std::string>>();
    ctx.updater_pubkey = updater.at("pubkey").get<std::string>();
    auto policy = CapabilityPolicy::resolve(texts.permissions, texts.capabilities);
    if (!policy) return std::unexpected(policy.error());
    ctx.policy = std::move(*policy);
    // Only the address is kept, so the caller's table must outlive the Context.
    ctx.assets = &assets;
    ctx.window_icon_rgba = default_window_icon();
    return ctx;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("manifest: {}", e.what()));
  }
}

}  // namespace brimvale::shell
