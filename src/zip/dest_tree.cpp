/*
 * Walks and changes the destination tree one component at a time, each system call taking a single
 * name relative to an open folder descriptor. enter moves to a folder through descend, which hands
 * symbolic links to follow_link, and that calls descend again for each part of the target. The
 * other methods then act on the folder current returns, so enter has to come first. The stack of
 * levels is the shared state: it holds the resolved position, while straight_names_ remembers
 * which leading part of it the next enter may keep.
 */
#include "zip/dest_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "zip/errors.h"

namespace brimvale::zip::detail {
namespace {

constexpr int kMaxLinksPerComponent = 4;
constexpr std::size_t kOpenLevels = 32;  // deeper trees keep only the lowest levels open
// O_NOFOLLOW makes a link fail to open instead of being passed silently, which is what lets
// descend notice it and check its target.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::expected<void, Error> ensure_owner_rwx(int fd, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io(what, errno);
  // Only adds owner bits and keeps the rest, so 0555 becomes 0755; a folder that already has them
  // is not touched.
  if ((st.st_mode & S_IRWXU) != S_IRWXU && ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) != 0)
    return io(what, errno);
  return {};
}

}  // namespace

std::expected<DestTree, Error> DestTree::open(const std::filesystem::path& root) {
  // No O_NOFOLLOW here: the root itself may be reached through a link, and only what lies below it
  // is restricted.
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return io(root.string(), errno);
  std::error_code ec;
  auto canonical = std::filesystem::canonical(root, ec);
  if (ec) return io(root.string(), ec.value());
  return DestTree(std::move(fd), canonical.string());
}

std::string DestTree::path_of(std::string_view name) const {
  std::string path;
  for (const auto& level : levels_) {
    path += level.name;
    path += '/';
  }
  path += name;
  return path;
}

void DestTree::push(std::string_view name, UniqueFd fd) {
  levels_.push_back(Level{std::string(name), std::move(fd)});
  // Pushing the 33rd level closes level 0, the 34th closes level 1, so a deep tree cannot use up
  // the descriptors. Names stay, since current needs them to reopen.
  if (levels_.size() > kOpenLevels) levels_[levels_.size() - kOpenLevels - 1].fd.reset();
}

void DestTree::reset_to(std::size_t depth) {
  levels_.resize(std::min(depth, levels_.size()));
  // The straight names must stay a prefix of the levels, so they shrink too when a ".." in a link
  // target climbs above them.
  if (straight_names_.size() > levels_.size()) straight_names_.resize(levels_.size());
}

// The descriptor returned still belongs to the tree, so it must not be closed or kept across a
// push or reset_to.
std::expected<int, Error> DestTree::current() {
  if (levels_.empty()) return root_.get();
  if (levels_.back().fd) return levels_.back().fd.get();
  // After a climb the current level may be closed. Search upwards for the nearest open one, or the
  // root, then reopen downwards by name, closing levels 32 above as push does.
  std::size_t i = levels_.size();
  while (i > 0 && !levels_[i - 1].fd) --i;
  int fd = i == 0 ? root_.get() : levels_[i - 1].fd.get();
  for (; i < levels_.size(); ++i) {
    levels_[i].fd.reset(::openat(fd, levels_[i].name.c_str(), kDirFlags));
    if (!levels_[i].fd) return io(path_of(""), errno);
    fd = levels_[i].fd.get();
    if (i >= kOpenLevels) levels_[i - kOpenLevels].fd.reset();
  }
  return fd;
}

std::expected<void, Error> DestTree::enter(std::span<const std::string_view> dirs) {
  std::size_t reuse = 0;
  // After a/b, entering a/c keeps level a and opens only c. Names reached through a link never
  // match, so the link is read and checked again.
  while (reuse < straight_names_.size() && reuse < dirs.size() && straight_names_[reuse] == dirs[reuse])
    ++reuse;
  reset_to(reuse);
  bool straight = true;
  for (std::size_t i = reuse; i < dirs.size(); ++i) {
    int hops = 0;
    if (auto ok = descend(dirs[i], hops, straight); !ok) {
      // A failure may leave the walk halfway, so fall back to the root rather than let later calls
      // work in the wrong folder.
      reset_to(0);
      return ok;
    }
    if (straight) straight_names_.emplace_back(dirs[i]);
  }
  return {};
}

std::expected<void, Error> DestTree::descend(std::string_view name, int& hops, bool& straight) {
  auto cur = current();
  if (!cur) return std::unexpected(cur.error());
  std::string n(name);
  UniqueFd fd(::openat(*cur, n.c_str(), kDirFlags));
  if (fd) {
    push(name, std::move(fd));
    return {};
  }
  int err = errno;
  if (err == ENOENT) {
    // EEXIST is fine, as someone else may have just made it; the open below still refuses anything
    // but a real folder.
    if (::mkdirat(*cur, n.c_str(), 0777) != 0 && errno != EEXIST) return io(path_of(name), errno);
    fd.reset(::openat(*cur, n.c_str(), kDirFlags));
    if (!fd) return io(path_of(name), errno);
    // The umask may have taken owner bits from 0777, and without them no entries could be created
    // inside.
    if (auto ok = ensure_owner_rwx(fd.get(), path_of(name)); !ok) return ok;
    push(name, std::move(fd));
    return {};
  }
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(*cur, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    straight = false;
    return follow_link(name, hops);
  }
  return io(path_of(name), err);
}

std::expected<void, Error> DestTree::follow_link(std::string_view name, int& hops) {
  // The count is shared by nested links of one component, so a link pointing to itself ends with
  // an error at the fifth hop.
  if (++hops > kMaxLinksPerComponent) return invalid(kSymlinkTooDeep);
  auto cur = current();
  if (!cur) return std::unexpected(cur.error());
  char buf[PATH_MAX];
  ssize_t len = ::readlinkat(*cur, std::string(name).c_str(), buf, sizeof buf);
  if (len < 0) return io(path_of(name), errno);
  // readlinkat cuts long targets without an error, so a completely full buffer counts as too long.
  if (static_cast<std::size_t>(len) == sizeof buf) return io(path_of(name), ENAMETOOLONG);
  std::string target(buf, static_cast<std::size_t>(len));
  std::string_view rest = target;
  if (rest.starts_with('/')) {
    // The closing slash keeps a root of /out from matching /outer/x, while /out/a/b leaves a/b to
    // walk from the root.
    std::string prefix = root_path_.ends_with('/') ? root_path_ : root_path_ + '/';
    if (target == root_path_) {
      rest = {};
    } else if (target.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
    } else {
      return invalid(kSymlinkOutside);
    }
    reset_to(0);
  }
  bool ignored = false;
  while (!rest.empty()) {
    std::size_t cut = rest.find('/');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing is checked at every step, so a target that leaves the root and comes back is
      // refused as well.
      if (levels_.empty()) return invalid(kSymlinkOutside);
      reset_to(levels_.size() - 1);
      continue;
    }
    if (auto ok = descend(part, hops, ignored); !ok) return ok;
  }
  return {};
}

std::expected<void, Error> DestTree::make_current_owner_rwx() {
  auto cur = current();
  if (!cur) return std::unexpected(cur.error());
  return ensure_owner_rwx(*cur, path_of(""));
}

std::expected<void, Error> DestTree::set_file_mode(std::string_view name, mode_t mode) {
  auto cur = current();
  if (!cur) return std::unexpected(cur.error());
  // O_NONBLOCK keeps the open from hanging if the name is a FIFO; changing the mode through the
  // descriptor means the name is not looked up twice.
  UniqueFd fd(::openat(*cur, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fchmod(fd.get(), mode) != 0) return io(path_of(name), errno);
  return {};
}

std::expected<DestTree::NewFile, Error> DestTree::create_file(std::string_view name) {
  auto cur = current();
  if (!cur) return std::unexpected(cur.error());
  std::string n(name);
  // O_EXCL never follows a link; whatever is there is removed first (a folder refuses: EISDIR).
  int err = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::openat(*cur, n.c_str(), kFileFlags, 0666));
    if (fd) return NewFile{std::move(fd), attempt > 0};
    err = errno;
    if (err != EEXIST) break;
    if (::unlinkat(*cur, n.c_str(), 0) != 0) {
      err = errno;
      break;
    }
  }
  return io(path_of(name), err);
}

std::expected<bool, Error> DestTree::create_symlink(std::string_view name, const std::string& target) {
  auto cur = current();
  if (!cur) return std::unexpected(cur.error());
  std::string n(name);
  if (::symlinkat(target.c_str(), *cur, n.c_str()) == 0) return false;
  int err = errno;
  struct stat st {};
  // A folder is never removed for a link: the first EEXIST is reported instead. The target is
  // stored unchecked, and follow_link judges it if a later enter meets it.
  if (err == EEXIST && ::fstatat(*cur, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    if (::unlinkat(*cur, n.c_str(), 0) != 0) return io(path_of(name), errno);
    if (::symlinkat(target.c_str(), *cur, n.c_str()) == 0) return true;
    err = errno;
  }
  return io(path_of(name), err);
}

}  // namespace brimvale::zip::detail
