/*
 * Builds the tagged JSON records for update status and integrity, each with a "kind" that tells
 * the reader which other fields to expect. The status is chosen by the first case that fits:
 * failed check, nothing installed, no release, same version, otherwise an update.
 */
#include "update/status.h"

namespace brimvale::update {

namespace {

Json or_null(const auto& maybe) { return maybe ? json::to_json(*maybe) : Json(nullptr); }

Json kind(std::string_view name) { return Json{{"kind", name}}; }

}  // namespace

Json update_status(const std::optional<install::InstalledState>& installed, const ManifestResult& release,
                   std::string_view now) {
  if (!release) {
    Json j = kind("network_error");
    j["message"] = release.error().message();
    j["installed"] = or_null(installed);
    return j;
  }
  const auto& manifest = *release;
  // Tested before the missing release, so with neither present the answer is not_installed with a
  // null manifest.
  if (!installed) {
    Json j = kind("not_installed");
    j["manifest"] = or_null(manifest);
    return j;
  }
  if (!manifest) {
    Json j = kind("no_release_yet");
    j["installed"] = json::to_json(*installed);
    return j;
  }
  // Versions are compared as text, without ordering: 1.3.0 installed against 1.2.0 offered is
  // update_available.
  if (manifest->version == installed->installed_version) {
    Json j = kind("up_to_date");
    j["installed_version"] = installed->installed_version;
    j["installed_path"] = installed->installed_path;
    j["checked_at"] = now;
    j["manifest"] = json::to_json(*manifest);
    return j;
  }
  Json j = kind("update_available");
  j["installed"] = json::to_json(*installed);
  j["manifest"] = json::to_json(*manifest);
  return j;
}

Json integrity_report(std::string_view name) { return kind(name); }

Json integrity_ok(std::size_t files_checked) {
  Json j = kind("ok");
  // Clamped before narrowing; a count of 4294967296 would otherwise wrap to 0.
  j["files_checked"] = static_cast<std::uint32_t>(std::min<std::size_t>(files_checked, UINT32_MAX));
  return j;
}

Json integrity_mismatch(const install::ManifestCheck& check) {
  Json j = kind("mismatch");
  j["missing"] = check.missing;
  j["wrong_size"] = json::to_json(check.wrong_size);
  return j;
}

}  // namespace brimvale::update
