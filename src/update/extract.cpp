#include "update/extract.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "install/file_manifest.h"
#include "install/layout.h"
#include "install/text.h"
#include "log/log.h"
#include "update/activity.h"

namespace brimvale::update {

namespace {

namespace fsys = std::filesystem;
using log::target::update;

UpdateError io_error(const std::error_code& ec) { return UpdateError::io(install::os_error_text(ec)); }

bool present(const fsys::path& p) {
  std::error_code ec;
  return fsys::exists(fsys::symlink_status(p, ec));
}

std::expected<void, UpdateError> remove_leftover(const fsys::path& p) {
  if (!present(p)) return {};
  std::error_code ec;
  fsys::remove_all(p, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

void remove_quietly(const fsys::path& p, const ExtractSteps& steps) { (void)steps.remove(p); }

// A failed run drops its record while its new tree still lies beside the game folder (in `fresh`)
// or the old one is still aside (in `old`): the next start reads either as an install that did not
// happen. Once the new tree is removed and the old one back, a record left aside would read as a
// first install that did, and the new record would be made current over the old tree.
//
// Undoes a swap (dest holds the new tree, `old` the old one unless this was a first install): the
// new tree goes back to `fresh` and is removed, the old one back in place. Where the new tree
// cannot leave the game folder, its record stays aside for the next start, which finishes the
// install.
void undo_swap(const fsys::path& dest, const fsys::path& fresh, const fsys::path& old, bool existed,
               const InstallRecord& record, const ExtractSteps& steps) {
  if (auto rc = steps.rename(dest, fresh)) {
    log::warn(update, "extract_atomic: could not move the new tree back aside ({}); it stays", install::os_error_text(rc));
    return;
  }
  record.drop();
  if (existed) {
    if (auto rc = steps.rename(old, dest)) {
      log::warn(update, "extract_atomic: could not put {} back ({}); the next start or run does",
                old.string(), install::os_error_text(rc));
      return;
    }
  }
  (void)steps.sync_folder(dest.parent_path());
  remove_quietly(fresh, steps);
}

// Moves the new tree into place through `old`. On failure the record aside is dropped and the old
// tree is back in place where the undo succeeds (Io), or lies in `old` with the new one in `fresh`
// (Rollback).
std::expected<void, UpdateError> swap(const fsys::path& dest, const fsys::path& fresh, const fsys::path& old,
                                      bool existed, const InstallRecord& record, const ExtractSteps& steps) {
  if (existed) {
    if (auto rc = steps.rename(dest, old)) {
      record.drop();
      remove_quietly(fresh, steps);
      return std::unexpected(io_error(rc));
    }
  }
  const auto primary = steps.rename(fresh, dest);
  if (!primary) return {};
  record.drop();
  if (!existed) {
    remove_quietly(fresh, steps);
    return std::unexpected(io_error(primary));
  }
  if (auto restore = steps.rename(old, dest)) {
    return std::unexpected(UpdateError{UpdateError::Kind::Rollback, install::os_error_text(primary),
                                       install::os_error_text(restore)});
  }
  remove_quietly(fresh, steps);
  return std::unexpected(io_error(primary));
}

// From a new tree on the disk in `fresh` to the new tree and its record in place. The record is
// put aside before the swap and made current once the swap is on the disk; only then does the old
// tree go.
std::expected<void, UpdateError> install_tree(const fsys::path& dest, const fsys::path& fresh, const fsys::path& old,
                                              install::FileManifest files, const InstallRecord& record,
                                              const ExtractSteps& steps) {
  if (auto aside = record.put_aside(std::move(files)); !aside) {
    record.drop();
    remove_quietly(fresh, steps);
    return std::unexpected(UpdateError::record(aside.error()));
  }
  std::error_code ec;
  const bool existed = fsys::exists(dest, ec);
  // After a Rollback the old tree waits in `old` for the next start or run.
  if (auto swapped = swap(dest, fresh, old, existed, record, steps); !swapped) return swapped;
  // Where the swap cannot be made lasting or recorded, it is undone; where even that fails, the
  // record stays aside for the next start, which finishes the install.
  if (auto rc = steps.sync_folder(dest.parent_path())) {
    // Not known to be on the disk: the old tree goes back rather than be removed under a record
    // that a power cut could undo.
    undo_swap(dest, fresh, old, existed, record, steps);
    return std::unexpected(io_error(rc));
  }
  if (auto current = record.make_current(); !current) {
    if (!record.aside()) {
      // Renamed into place but its folder not flushed: the new tree stays, and the old one too
      // until the next start or run, which decide by the record that is on the disk.
      log::warn(update, "extract_atomic: the new record may not be on the disk ({}); keeping {}", current.error(),
                old.string());
      return {};
    }
    undo_swap(dest, fresh, old, existed, record, steps);
    return std::unexpected(UpdateError::record(current.error()));
  }
  if (record.recorded) record.recorded();
  if (existed) remove_quietly(old, steps);
  return {};
}

std::optional<install::FileManifest> files_of(std::optional<install::InstalledState> state) {
  if (!state) return std::nullopt;
  return std::move(state->file_manifest);
}

// Whether the record aside describes `tree` (each file it lists there with its size, as
// verify_install checks) and the current record does not. Releases whose files all keep their
// sizes cannot be told apart so; the current record then stays, since the worst it can cause is
// the download offered again, where the new record over the old tree would hide the old game.
bool aside_describes(const fsys::path& tree, const InstallRecord& record) {
  const auto aside = record.aside_files ? record.aside_files() : std::nullopt;
  if (!aside || !install::matches_manifest(tree, *aside)) return false;
  const auto current = record.current_files ? record.current_files() : std::nullopt;
  return !current || !install::matches_manifest(tree, *current);
}

}  // namespace

InstallRecord state_file_record(Branch branch, install::InstalledState state) {
  return InstallRecord{
      [branch, state = std::move(state)](install::FileManifest files) mutable
          -> std::expected<void, std::string> {
        state.file_manifest = std::move(files);
        auto r = install::put_state_aside(branch, state);
        state.file_manifest.reset();
        if (!r) return std::unexpected(r.error().message());
        return {};
      },
      [branch]() -> std::expected<void, std::string> {
        if (auto r = install::make_state_aside_current(branch); !r) return std::unexpected(r.error().message());
        return {};
      },
      [branch] { return install::state_aside(branch); },
      [branch] { install::drop_state_aside(branch); },
      {},
      [branch] { return files_of(install::state_put_aside(branch)); },
      [branch]() -> std::optional<install::FileManifest> {
        auto state = install::read_state(branch);
        if (!state) return std::nullopt;
        return files_of(std::move(*state));
      },
  };
}

// Every state a killed run can leave, by the order of its steps: the record put aside (a) before
// the first rename, (b) between the two renames, (c) after the swap, before it was made current,
// (d) made current, before or while the old tree was removed.
std::expected<bool, UpdateError> finish_interrupted_install(const fsys::path& dest, const InstallRecord& record,
                                                            const ExtractSteps& steps) {
  const auto fresh = sibling(dest, "new");
  const auto old = sibling(dest, "old");
  if (!fresh || !old) return false;
  const bool tree = present(dest), aside_tree = present(*old);
  if (!tree && aside_tree) {  // (b)
    log::warn(update, "finish_interrupted_install: {} is missing but {} exists (interrupted swap); moving it back",
              dest.string(), old->string());
    if (auto rc = steps.rename(*old, dest)) return std::unexpected(io_error(rc));
    if (auto rc = steps.sync_folder(dest.parent_path())) return std::unexpected(io_error(rc));
    record.drop();
    return present(*fresh);
  }
  if (record.aside()) {
    // (c): the game folder and ".old" stand side by side only once the second rename is done. Its
    // first-install form (no old tree was moved aside, and the new one is no longer beside the
    // game folder because it became it) looks like an old tree left alone, which is told by the
    // files the records list.
    if (tree && (aside_tree || (!present(*fresh) && aside_describes(dest, record)))) {
      log::warn(update, "finish_interrupted_install: {} was swapped in but not recorded; recording it", dest.string());
      if (auto current = record.make_current(); !current) return std::unexpected(UpdateError::record(current.error()));
    } else {  // (a)
      if (tree && !aside_tree && !present(*fresh))
        log::warn(update, "finish_interrupted_install: the record aside is not known to describe {}; dropping it",
                  dest.string());
      record.drop();
    }
  }
  return present(*old) || present(*fresh);  // (d) and (a) leave trees nothing uses
}

void finish_interrupted_installs_at_startup(Runtime& runtime) {
  std::vector<fsys::path> leftovers;
  for (Branch branch : {Branch::Prod, Branch::PublicTest, Branch::Test, Branch::Dev}) {
    const auto dir = install::game_dir(branch);
    auto r = finish_interrupted_install(dir, state_file_record(branch));
    if (!r) log::warn(update, "finish_interrupted_install: failed for {}: {}", dir.string(), r.error().message());
    else if (*r) leftovers.push_back(dir);
  }
  if (leftovers.empty()) return;
  // As maintenance: an install run started meanwhile waits for it rather than remove the same trees.
  auto ticket = std::make_shared<std::optional<InstallActivity::Ticket>>(InstallActivity::global().begin_maintenance());
  runtime.spawn_blocking([ticket, leftovers = std::move(leftovers)] {
    for (const auto& dir : leftovers)
      for (const char* suffix : {"old", "new"}) {
        const auto p = *sibling(dir, suffix);
        if (!present(p)) continue;
        if (auto r = remove_leftover(p); !r) log::warn(update, "startup: could not remove {}: {}", p.string(), r.error().message());
        else log::info(update, "startup: removed {}, left by an interrupted install", p.string());
      }
  });
}

std::optional<fsys::path> sibling(const fsys::path& path, std::string_view suffix) {
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto out = path;
  out.replace_filename(name.native() + "." + std::string(suffix));
  return out;
}

std::expected<void, UpdateError> extract_atomic(const fsys::path& archive, const fsys::path& dest,
                                                const InstallRecord& record, const ExtractSteps& steps) {
  const auto fresh = sibling(dest, "new");
  const auto old = sibling(dest, "old");
  if (!fresh || !old) return std::unexpected(UpdateError{UpdateError::Kind::NoParent, dest.string()});

  // Finish what a killed run left (the old tree back in place, or the new one recorded) before
  // anything is cleaned up.
  if (auto r = finish_interrupted_install(dest, record, steps); !r) return std::unexpected(r.error());
  if (auto r = remove_leftover(*fresh); !r) return std::unexpected(r.error());
  if (auto r = remove_leftover(*old); !r) return std::unexpected(r.error());
  std::error_code ec;
  fsys::create_directories(*fresh, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Files closed without a flush may still be empty on the disk after a power cut: the new tree
  // must be there, every write-back error of it counted, before it replaces the old one.
  auto flush = steps.watch(*fresh);
  if (!flush) {
    remove_quietly(*fresh, steps);
    return std::unexpected(io_error(flush.error()));
  }

  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
  ::close(fd);
  auto files = steps.unpack(archive, *fresh);
  if (!files) {
    remove_quietly(*fresh, steps);
    return std::unexpected(UpdateError::zip(files.error()));
  }
  if (auto rc = (*flush)()) {
    remove_quietly(*fresh, steps);
    return std::unexpected(io_error(rc));
  }
  return install_tree(dest, *fresh, *old, std::move(*files), record, steps);
}

}  // namespace brimvale::update
