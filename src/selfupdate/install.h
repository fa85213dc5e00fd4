// Putting a verified launcher executable in place of the running one: written beside it as
// "<executable>.new" (mode 0755, flushed to disk), then renamed over it in one step, so the
// launcher on disk is always either the old one or the new one, whole.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace brimvale::selfupdate {

// Whether the executable's folder takes new files (a system-wide install does not).
std::expected<void, std::string> check_writable(const std::filesystem::path& executable);

// Writes the staging file's bytes (read from the open descriptor `staged`, whatever its name now
// holds) as "<executable>.new", hashing them as they are written, and renames that over the
// executable only when the hash is `verified`, the one the signature check vouched for.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, int staged,
                                                    const std::array<std::uint8_t, 64>& verified);

// Removes the "<executable>.new" of an update that was killed before its rename (a whole package,
// up to the size limit, that nothing else would remove before the next update), unless an update
// of another launcher process holds the update lock. Whether there was one removed; the reason
// when it could not be removed.
std::expected<bool, std::string> remove_interrupted_update(const std::filesystem::path& executable);

// "<executable>.new", where an update is written before it takes the executable's place.
std::filesystem::path next_executable(const std::filesystem::path& executable);

}  // namespace brimvale::selfupdate
