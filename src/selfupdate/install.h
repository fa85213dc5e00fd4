// Putting a verified launcher executable in place of the running one: written beside it as
// "<executable>.new" (mode 0755, flushed to disk), then renamed over it in one step, so the
// launcher on disk is always either the old one or the new one, whole.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace brimvale::selfupdate {

// Whether the executable's folder takes new files (a system-wide install does not).
std::expected<void, std::string> check_writable(const std::filesystem::path& executable);

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    const std::filesystem::path& staged);

// Removes the "<executable>.new" of an update that was killed before its rename (a whole package,
// up to the size limit, that nothing else would remove before the next update). Whether there was
// one; the reason when it could not be removed.
std::expected<bool, std::string> remove_interrupted_update(const std::filesystem::path& executable);

// "<executable>.new", where an update is written before it takes the executable's place.
std::filesystem::path next_executable(const std::filesystem::path& executable);

}  // namespace brimvale::selfupdate
