// The dock badge on Linux: the Unity LauncherEntry signal on the session bus, which docks and task
// bars that show counts apply to the application whose desktop entry is named in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace brimvale::shell {

// "application://<identifier>.desktop"
std::string launcher_entry_uri(std::string_view identifier);

// Shows `count` on the badge of "<identifier>.desktop", or removes the badge (none). Any thread.
Status emit_launcher_entry(std::string_view identifier, std::optional<std::int64_t> count);

}  // namespace brimvale::shell
