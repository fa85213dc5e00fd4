#include "install/file_manifest.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "install/text.h"
#include "zip/entry_path.h"
#include "zip/fd.h"

namespace brimvale::install {

namespace {

namespace fsys = std::filesystem;
using Fd = zip::detail::UniqueFd;

// Folders inside the tree are opened relative to their parent and never through a link; the whole
// walk works on descriptors, so a tree deeper than PATH_MAX (which the extractor can create) is
// listed like any other.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kOpenLevels = 32;  // deeper folders keep only the lowest levels open

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The manifest's text for a name: lossy UTF-8, "\" as "/".
std::string entry_text(std::string_view name) {
  std::string text = lossy_utf8(name);
  std::ranges::replace(text, '\\', '/');
  return text;
}

// One folder on the way down: its name in its parent, its text below the root ("" or ending in
// "/"), its descriptor (closed while far above the current folder) and the subfolders left.
struct Level {
  std::string name;
  std::string prefix;
  Fd fd;
  std::vector<std::string> subfolders;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(Fd root, FileManifest& out) : out_(out) { levels_.push_back(Level{{}, {}, std::move(root), {}, 0}); }

  std::expected<void, std::error_code> run() {
    if (auto r = list(levels_.back()); !r) return r;
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next == top.subfolders.size()) {
        levels_.pop_back();
        continue;
      }
      const std::string name = top.subfolders[top.next++];
      const std::string prefix = top.prefix + entry_text(name) + "/";
      auto parent = descriptor(levels_.size() - 1);
      if (!parent) return std::unexpected(parent.error());
      Fd fd(::openat(*parent, name.c_str(), kDirFlags));
      if (!fd) return std::unexpected(last_error());
      levels_.push_back(Level{name, prefix, std::move(fd), {}, 0});
      if (levels_.size() > kOpenLevels) levels_[levels_.size() - kOpenLevels - 1].fd = Fd();
      if (auto r = list(levels_.back()); !r) return r;
    }
    return {};
  }

 private:
  // The descriptor of levels_[i], reopened from the nearest open folder above when it was closed.
  std::expected<int, std::error_code> descriptor(std::size_t i) {
    std::size_t open = i;
    while (!levels_[open].fd) --open;  // the root stays open
    for (std::size_t k = open + 1; k <= i; ++k) {
      levels_[k].fd = Fd(::openat(levels_[k - 1].fd.get(), levels_[k].name.c_str(), kDirFlags));
      if (!levels_[k].fd) return std::unexpected(last_error());
    }
    return levels_[i].fd.get();
  }

  // Appends the folder's regular files and notes its subfolders; links and special files are
  // neither listed nor followed.
  std::expected<void, std::error_code> list(Level& level) {
    const int fd = level.fd.get();
    DIR* dir = ::fdopendir(::dup(fd));
    if (!dir) return std::unexpected(last_error());
    std::error_code error;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) error = last_error();
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR) {
        level.subfolders.emplace_back(name);
        continue;
      }
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = last_error();
        break;
      }
      if (S_ISREG(st.st_mode))
        out_.push_back(level.prefix + entry_text(name), static_cast<std::uint64_t>(st.st_size));
      else if (S_ISDIR(st.st_mode))
        level.subfolders.emplace_back(name);
    }
    ::closedir(dir);
    if (error) return std::unexpected(error);
    return {};
  }

  std::vector<Level> levels_;
  FileManifest& out_;
};

// The entry's path as the walk writes one ("/" between plain names), or none when the entry names
// no file of the tree. The state file is outside input: the archive entries' rules apply (not
// absolute, no NUL, never above the folder) and, since the walk writes neither, no ".." at all and
// at least one name.
std::optional<std::string> path_in_tree(std::string_view path) {
  auto parts = zip::detail::split_entry_path(path);
  if (!parts || parts->empty()) return std::nullopt;
  for (std::string_view rest = path; !rest.empty();) {
    const auto cut = std::min(rest.find_first_of("/\\"), rest.size());
    if (rest.substr(0, cut) == "..") return std::nullopt;
    rest.remove_prefix(std::min(cut + 1, rest.size()));
  }
  std::string joined;
  for (const auto part : *parts) joined.append(joined.empty() ? "" : "/").append(part);
  return joined;
}

// stat(2) of the relative `path` below the folder `dir`, links followed, at any length: past
// PATH_MAX its folders are opened a piece at a time.
int stat_below(int dir, std::string_view path, struct stat& st) {
  Fd hop;
  while (path.size() >= PATH_MAX) {
    const auto cut = path.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) return ENAMETOOLONG;
    hop = Fd(::openat(dir, std::string(path.substr(0, cut)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!hop) return errno;
    dir = hop.get();
    path.remove_prefix(cut + 1);
  }
  return ::fstatat(dir, std::string(path).c_str(), &st, 0) == 0 ? 0 : errno;
}

}  // namespace

std::expected<FileManifest, std::error_code> build_file_manifest(const fsys::path& folder) {
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(last_error());
  FileManifest entries;
  if (auto r = Walk(std::move(root), entries).run(); !r) return std::unexpected(r.error());
  entries.sort_by_path();
  return entries;
}

namespace {
constexpr std::uint64_t kGone = UINT64_MAX;
}  // namespace

void FileManifestRecorder::written(std::string_view path, std::uint64_t size) { events_.push_back(entry_text(path), size); }

void FileManifestRecorder::replaced(std::string_view path) { events_.push_back(entry_text(path), kGone); }

FileManifest FileManifestRecorder::take() {
  // Events of one path stay in the order they happened; the last one says what stands there.
  events_.sort_by_path();
  events_.keep_last_of_each_path([](const FileEntryRef& file) { return file.size_bytes == kGone; });
  return std::exchange(events_, {});
}

ManifestCheck verify_against_manifest(const fsys::path& folder, const FileManifest& entries) {
  ManifestCheck check;
  const Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const FileEntryRef entry : entries) {
    const auto path = path_in_tree(entry.path);
    struct stat st {};
    if (!root || !path || stat_below(root.get(), *path, st) != 0 || !S_ISREG(st.st_mode)) {
      check.missing.emplace_back(entry.path);
    } else if (static_cast<std::uint64_t>(st.st_size) != entry.size_bytes) {
      check.wrong_size.push_back(
          WrongSizeFile{std::string(entry.path), entry.size_bytes, static_cast<std::uint64_t>(st.st_size)});
    }
  }
  return check;
}

bool matches_manifest(const fsys::path& folder, const FileManifest& entries) {
  const Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  for (const FileEntryRef entry : entries) {
    const auto path = path_in_tree(entry.path);
    struct stat st {};
    if (!path || stat_below(root.get(), *path, st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.size_bytes)
      return false;
  }
  return true;
}

}  // namespace brimvale::install
