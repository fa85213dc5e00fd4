// Atomic installation of an archive into a game folder: unpack into a ".new" sibling, move the old
// folder aside to ".old", move the new one into place, and undo the move when that fails. At every
// moment the game folder is the complete old installation or the complete new one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/state.h"
#include "update/error.h"

namespace brimvale::update {

// The path beside `path` named after its last component, a full stop and `suffix`
// ("Game" -> "Game.new"); none when the path has no last component.
std::optional<std::filesystem::path> sibling(const std::filesystem::path& path, std::string_view suffix);

// The steps extraction is made of that tests replace to inject failures and record their order.
struct ExtractSteps {
  // Unpacks the whole archive into an existing folder and returns the file manifest of what it
  // wrote; the error is the reader's message.
  std::function<std::expected<std::vector<install::FileEntry>, std::string>(const std::filesystem::path& archive,
                                                                            const std::filesystem::path& dest)>
      unpack;
  // Gets everything written under the unpacked tree onto the disk, before the tree is swapped in.
  std::function<std::error_code(const std::filesystem::path& tree)> flush;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Gets a folder's own entries (the swap's renames) onto the disk.
  std::function<std::error_code(const std::filesystem::path& folder)> sync_folder;
};

// Starts a task that helps the unpack (a thread of the runtime's blocking pool in the launcher).
using SpawnHelper = std::function<void(std::function<void()>)>;

// The real steps: our ZIP reader (file entries decoded on helpers from `spawn`, threads of their
// own by default), syncfs(2) of the tree's file system, rename(2), fsync(2) of the folder.
ExtractSteps zip_extract_steps(SpawnHelper spawn = {});

// Puts back an installation that an interrupted swap left only in the ".old" sibling of `dest` (dest
// itself missing). Whether it did; anything else is left alone.
std::expected<bool, UpdateError> restore_interrupted_swap(const std::filesystem::path& dest,
                                                          const ExtractSteps& steps = zip_extract_steps());

// The start-up repair: restore_interrupted_swap for every branch's game folder, so that verify and
// launch see the old installation at once rather than after the next install. Failures are logged.
void restore_interrupted_swaps_at_startup();

// Runs synchronously (on the blocking pool). Never deletes the archive. On success the new tree and
// the swap are on the disk, so a state file written afterwards never names a tree a power cut
// could empty; the result is the file manifest of the new tree, taken from the unpack.
std::expected<std::vector<install::FileEntry>, UpdateError> extract_atomic(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                                const ExtractSteps& steps = zip_extract_steps());

}  // namespace brimvale::update
