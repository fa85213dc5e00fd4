// Atomic installation of an archive into a game folder: unpack into a ".new" sibling, move the old
// folder aside to ".old", move the new one into place, and undo the move when that fails. At every
// moment the game folder is the complete old installation or the complete new one, and its record
// (the state file) matches it once a start has finished what a killed run left.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/runtime.h"
#include "install/state.h"
#include "settings/settings.h"
#include "update/error.h"

namespace brimvale::update {

// The path beside `path` named after its last component, a full stop and `suffix`
// ("Game" -> "Game.new"); none when the path has no last component.
std::optional<std::filesystem::path> sibling(const std::filesystem::path& path, std::string_view suffix);

// The steps extraction is made of that tests replace to inject failures and record their order.
struct ExtractSteps {
  // Gets everything written under a tree onto the disk; the error is the first write-back error met.
  using Flush = std::function<std::error_code()>;
  // Starts watching the file system of `tree`, an empty folder, for write-back errors, and returns
  // the flush of what is then written into it. Opened before the first byte is written: a file
  // system reports to a flush only the errors it met after the flush's watch began.
  std::function<std::expected<Flush, std::error_code>(const std::filesystem::path& tree)> watch;
  // Unpacks the whole archive into an existing folder and returns the file manifest of what it
  // wrote; the error is the reader's message.
  std::function<std::expected<install::FileManifest, std::string>(const std::filesystem::path& archive,
                                                                            const std::filesystem::path& dest)>
      unpack;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Gets a folder's own entries (the swap's renames) onto the disk.
  std::function<std::error_code(const std::filesystem::path& folder)> sync_folder;
  // Removes a tree nothing uses any more (a failed run's new tree, a replaced old one).
  std::function<std::error_code(const std::filesystem::path& tree)> remove;
};

// Starts a task that helps the unpack (a thread of the runtime's blocking pool in the launcher).
using SpawnHelper = std::function<void(std::function<void()>)>;

// The real steps: syncfs(2) of the tree's file system through a descriptor opened on the empty
// tree, our ZIP reader (file entries decoded on helpers from `spawn`, threads of their own by
// default), rename(2), fsync(2) of the folder, std::filesystem::remove_all.
ExtractSteps zip_extract_steps(SpawnHelper spawn = {});

// What records an installation (a branch's state file): the record of the new tree is put aside on
// the disk before the swap and made current once the swap is on the disk, and the old tree goes
// only after that. So a process killed at any moment leaves the old tree with the old record or
// the new tree with the new one, once the next start has finished what it found
// (finish_interrupted_install): a record aside beside a swapped tree is made current; beside a
// tree that was not swapped in, dropped. A failed run drops its record before its new tree leaves
// the game folder's side or the old tree comes back, so that what it leaves reads the same way.
struct InstallRecord {
  std::function<std::expected<void, std::string>(install::FileManifest files)> put_aside;
  std::function<std::expected<void, std::string>()> make_current;
  // Whether a whole record lies aside.
  std::function<bool()> aside;
  std::function<void()> drop;
  // Optional: called by extract_atomic once its record is current, before the old tree is removed
  // (the install deletes its archive there).
  std::function<void()> recorded{};
  // The files the record aside lists, and those the current record lists; none where there is no
  // such record, it cannot be read, or it lists no files. Optional: only finish_interrupted_install
  // asks, and without them it cannot tell a first install's swap from an old tree left alone.
  std::function<std::optional<install::FileManifest>()> aside_files{};
  std::function<std::optional<install::FileManifest>()> current_files{};
};

// The record of a branch: its state file (install/state.h), `state` with the file manifest of
// the unpack.
InstallRecord state_file_record(Branch branch, install::InstalledState state = {});

// Finishes what an install killed midway left beside `dest` (quick renames only, no tree removed):
// dest missing and its ".old" sibling present (killed between the two renames): the old tree moves
// back and a record aside is dropped; dest and ".old" both present (killed after the swap): a
// record aside is made current, and ".old" is left over; a record aside with the swap of a first
// install done (dest present, neither sibling) is made current where it describes dest (each file
// it lists there with its size) and the current record does not, so that an old tree left alone is
// never recorded as the new one; any other record aside is dropped. Whether a leftover ".old" or
// ".new" remains to be removed.
std::expected<bool, UpdateError> finish_interrupted_install(const std::filesystem::path& dest,
                                                            const InstallRecord& record,
                                                            const ExtractSteps& steps = zip_extract_steps());

// The start-up repair: finish_interrupted_install for every branch's game folder, so that verify
// and launch see a matching tree and state file at once. The trees left over beside the game
// folders are then removed by a task on `runtime`, as maintenance (an install run waits for it).
// Failures are logged.
void finish_interrupted_installs_at_startup(Runtime& runtime);

// Runs synchronously (on the blocking pool). Never deletes the archive itself. Unpacks into a
// ".new" sibling, gets it onto the disk, puts its record aside, swaps it in through a ".old"
// sibling, gets the swap onto the disk, makes the record current, and removes the old tree. On
// failure the old tree and the old record are in place (except after Rollback, which the next
// start or run undoes); a record that cannot be written is the error of kind Record.
std::expected<void, UpdateError> extract_atomic(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                                const InstallRecord& record,
                                                const ExtractSteps& steps = zip_extract_steps());

}  // namespace brimvale::update
