// The records the update commands answer with: the update status and the integrity report.
#pragma once

#include <optional>
#include <string_view>

#include "app/dispatch.h"
#include "install/file_manifest.h"
#include "install/state.h"
#include "update/manifest.h"

namespace brimvale::update {

// "up_to_date", "update_available", "not_installed", "no_release_yet" or "network_error", from the
// install state and the manifest check; `now` stamps "up_to_date".
Json update_status(const std::optional<install::InstalledState>& installed, const ManifestResult& release,
                   std::string_view now);

// Integrity reports: "ok", "no_manifest", "game_dir_missing", "mismatch", "not_installed".
Json integrity_report(std::string_view kind);
Json integrity_ok(std::size_t files_checked);
Json integrity_mismatch(const install::ManifestCheck& check);

}  // namespace brimvale::update
