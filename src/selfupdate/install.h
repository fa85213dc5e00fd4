// Putting a verified launcher executable in place of the running one: written beside it into a
// file that has no name yet and is read-only from its creation (mode 0555: no other process of the
// user can open it for writing, by a name or through /proc), flushed to disk, named
// "<executable>.new" once the bytes written are the verified ones, then swapped with the executable
// in one step, so the launcher on disk is always either the old one or the new one, whole. What
// the executable's path then holds is hashed again through a descriptor opened after the swap;
// only when that is the verified file, open for writing nowhere, does the previous launcher go;
// otherwise it is put back.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace brimvale::selfupdate {

// Whether the executable's folder takes new files (a system-wide install does not).
std::expected<void, std::string> check_writable(const std::filesystem::path& executable);

// How the new executable is written before its rename. Unnamed: no other process can find it by
// name until it has been written and checked; where the file system keeps no unnamed files, it
// falls back to Named: written as "<executable>.new" from the start, read-only all the same.
enum class NextFile { Unnamed, Named };

// How the previous launcher is kept until the new one has passed its check at the executable's
// path. Exchanged: one atomic swap of the two names, "<executable>.new" then holds the previous
// launcher; where the file system refuses the swap, it falls back to Linked: a second name,
// "<executable>.previous", given to the previous launcher before the new one is renamed over it.
enum class KeepPrevious { Exchanged, Linked };

// Copies the staging file's bytes, read from the open descriptor `staged` from where it stands to
// its end (whatever its name now holds), beside the executable, and puts them in its place only
// when what was written is `verified`, the hash the signature check vouched for; after the swap,
// what the executable's path holds must still hash to `verified`, with no descriptor open for
// writing on it, or the previous launcher is put back and the error is the package-changed one.
// Called under the update lock, which makes "<executable>.new" and "<executable>.previous" ours to
// replace.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, int staged,
                                                    const std::array<std::uint8_t, 64>& verified,
                                                    NextFile form = NextFile::Unnamed,
                                                    KeepPrevious keep = KeepPrevious::Exchanged);

// Clears "<executable>.new" and "<executable>.previous" for an update that holds the update lock:
// whatever an interrupted update left there goes (a file, a link, an empty folder); a folder with
// something in it stays, and the error names it. Asked before the download, so that an update that
// could not be put in place downloads nothing.
std::expected<void, std::string> clear_next_executable(const std::filesystem::path& executable);

// Removes what an update that was killed before it finished left beside the executable (a whole
// package up to the size limit, or the previous launcher, that nothing else would remove before the
// next update), unless an update of another launcher process holds the update lock. The names
// removed; the reason when they could not be removed.
std::expected<std::vector<std::filesystem::path>, std::string> remove_interrupted_update(
    const std::filesystem::path& executable);

// "<executable>.new", the name an update has between its check and its rename, and that the
// previous launcher has from the swap until the new one has passed its check.
std::filesystem::path next_executable(const std::filesystem::path& executable);

// "<executable>.previous", the previous launcher's second name until the new one has passed its
// check, where the file system cannot swap two names.
std::filesystem::path previous_executable(const std::filesystem::path& executable);

}  // namespace brimvale::selfupdate
