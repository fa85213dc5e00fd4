#include "update/extract.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "install/layout.h"
#include "install/text.h"
#include "log/log.h"

namespace brimvale::update {

namespace {

namespace fsys = std::filesystem;
using log::target::update;

UpdateError io_error(const std::error_code& ec) { return UpdateError::io(install::os_error_text(ec)); }

bool present(const fsys::path& p) {
  std::error_code ec;
  return fsys::exists(fsys::symlink_status(p, ec));
}

void remove_quietly(const fsys::path& p) {
  std::error_code ignored;
  fsys::remove_all(p, ignored);
}

std::expected<void, UpdateError> remove_leftover(const fsys::path& p) {
  if (!present(p)) return {};
  std::error_code ec;
  fsys::remove_all(p, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

std::expected<void, UpdateError> swap_in(const fsys::path& dest, const fsys::path& fresh, const fsys::path& old,
                                         const ExtractSteps& steps) {
  std::error_code ec;
  const bool existed = fsys::exists(dest, ec);
  if (existed) {
    if (auto rc = steps.rename(dest, old)) {
      remove_quietly(fresh);
      return std::unexpected(io_error(rc));
    }
  }
  const auto primary = steps.rename(fresh, dest);
  if (!primary) {
    // The swap reaches the disk before the old tree goes and before anyone records the new one.
    if (auto rc = steps.sync_folder(dest.parent_path())) return std::unexpected(io_error(rc));
    if (existed) remove_quietly(old);
    return {};
  }
  if (!existed) {
    remove_quietly(fresh);
    return std::unexpected(io_error(primary));
  }
  if (auto restore = steps.rename(old, dest)) {
    return std::unexpected(UpdateError{UpdateError::Kind::Rollback, install::os_error_text(primary),
                                       install::os_error_text(restore)});
  }
  remove_quietly(fresh);
  return std::unexpected(io_error(primary));
}

}  // namespace

// A run killed between moving the game folder aside and moving the new one in leaves the only
// installation in ".old".
std::expected<bool, UpdateError> restore_interrupted_swap(const fsys::path& dest, const ExtractSteps& steps) {
  const auto old = sibling(dest, "old");
  if (!old || present(dest) || !present(*old)) return false;
  log::warn(update, "restore_interrupted_swap: {} is missing but {} exists (interrupted swap); moving it back",
            dest.string(), old->string());
  if (auto rc = steps.rename(*old, dest)) return std::unexpected(io_error(rc));
  if (auto rc = steps.sync_folder(dest.parent_path())) return std::unexpected(io_error(rc));
  return true;
}

void restore_interrupted_swaps_at_startup() {
  for (Branch branch : {Branch::Prod, Branch::PublicTest, Branch::Test, Branch::Dev})
    if (auto r = restore_interrupted_swap(install::game_dir(branch)); !r)
      log::warn(update, "restore_interrupted_swap: failed for {}: {}", install::game_dir(branch).string(),
                r.error().message());
}

std::optional<fsys::path> sibling(const fsys::path& path, std::string_view suffix) {
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto out = path;
  out.replace_filename(name.native() + "." + std::string(suffix));
  return out;
}

std::expected<std::vector<install::FileEntry>, UpdateError> extract_atomic(const fsys::path& archive,
                                                                           const fsys::path& dest,
                                                                           const ExtractSteps& steps) {
  const auto fresh = sibling(dest, "new");
  const auto old = sibling(dest, "old");
  if (!fresh || !old) return std::unexpected(UpdateError{UpdateError::Kind::NoParent, dest.string()});

  // Put the old installation back before anything is cleaned up.
  if (auto r = restore_interrupted_swap(dest, steps); !r) return std::unexpected(r.error());
  if (auto r = remove_leftover(*fresh); !r) return std::unexpected(r.error());
  if (auto r = remove_leftover(*old); !r) return std::unexpected(r.error());
  std::error_code ec;
  fsys::create_directories(*fresh, ec);
  if (ec) return std::unexpected(io_error(ec));

  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
  ::close(fd);
  auto files = steps.unpack(archive, *fresh);
  if (!files) {
    remove_quietly(*fresh);
    return std::unexpected(UpdateError::zip(files.error()));
  }
  // Files closed without a flush may still be empty on the disk after a power cut: the new tree
  // must be there before it replaces the old one.
  if (auto rc = steps.flush(*fresh)) {
    remove_quietly(*fresh);
    return std::unexpected(io_error(rc));
  }
  if (auto swapped = swap_in(dest, *fresh, *old, steps); !swapped) return std::unexpected(swapped.error());
  return std::move(*files);
}

}  // namespace brimvale::update
