// Putting a verified launcher executable in place of the running one: written beside it into a
// file that has no name yet (mode 0755, flushed to disk), hashed as the disk now holds it, named
// "<executable>.new" only once that hash is the verified one, then renamed over the executable in
// one step, so the launcher on disk is always either the old one or the new one, whole.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace brimvale::selfupdate {

// Whether the executable's folder takes new files (a system-wide install does not).
std::expected<void, std::string> check_writable(const std::filesystem::path& executable);

// How the new executable is written before its rename. Unnamed: no other process can open it by
// name until it has been checked; where the file system keeps no unnamed files, it falls back to
// Named: written as "<executable>.new" from the start, and checked after the flush all the same.
enum class NextFile { Unnamed, Named };

// Copies the staging file's bytes, read from the open descriptor `staged` from where it stands to
// its end (whatever its name now holds), beside the executable, and renames them over it only
// when the hash of what was written, read back after the flush, is `verified`, the one the
// signature check vouched for. Called under the update lock, which makes "<executable>.new" ours
// to replace.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, int staged,
                                                    const std::array<std::uint8_t, 64>& verified,
                                                    NextFile form = NextFile::Unnamed);

// Clears "<executable>.new" for an update that holds the update lock: whatever an interrupted
// update left there goes (a file, a link, an empty folder); a folder with something in it stays,
// and the error names it. Asked before the download, so that an update that could not be put in
// place downloads nothing.
std::expected<void, std::string> clear_next_executable(const std::filesystem::path& executable);

// Removes the "<executable>.new" of an update that was killed before its rename (a whole package,
// up to the size limit, that nothing else would remove before the next update), unless an update
// of another launcher process holds the update lock. Whether there was one removed; the reason
// when it could not be removed.
std::expected<bool, std::string> remove_interrupted_update(const std::filesystem::path& executable);

// "<executable>.new", the name an update has between its check and its rename.
std::filesystem::path next_executable(const std::filesystem::path& executable);

}  // namespace brimvale::selfupdate
