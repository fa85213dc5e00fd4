#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>
#include <optional>

#include "zip/decoder.h"
#include "zip/dest_tree.h"
#include "zip/entry_path.h"
#include "zip/errors.h"
#include "zip/file_writers.h"
#include "zip/path_blocks.h"
#include "text/ascii.h"
#include "text/number.h"
#include "zip/zip.h"

namespace brimvale::zip {

using namespace detail;

namespace {

constexpr std::size_t kMaxLinkTarget = 4095;  // PATH_MAX less the terminator

// Permission bits of file entries by path below the root, applied once every entry is out, in
// descending path order. Only the rwx bits: set-id and sticky bits from a download are dropped.
// A file that already has its bits (0666 less the umask) needs no change and is left out, which
// spares three system calls for most files. Kept as what happened, in order: a name that repeats
// takes the bits of its last entry, or none when that was a link or a file that needs no change.
// A clearing is kept only for a path that may have been set before (a fixed table of bits by the
// hash of the path tells), so that an archive of a hundred thousand plain files and one executable
// holds one path here, not all of them.
class Modes {
 public:
  std::optional<mode_t> creation_mode;

  void set(std::string_view path, mode_t mode) {
    add(path, mode);
    may_be_set_[slot(path)] = true;
  }
  void clear(std::string_view path) {
    if (may_be_set_[slot(path)]) add(path, kNone);
  }

  // Each path with its bits, in descending path order.
  template <class Apply>
  std::expected<void, Error> apply(Apply&& apply) {
    // The last event of a path first among its own.
    std::sort(events_.begin(), events_.end(), [&](const Event& a, const Event& b) {
      const auto order = paths_.compare(a.path, b.path);
      return order != 0 ? order > 0 : PathBlocks::added_before(b.path, a.path);
    });
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (i > 0 && paths_.same(events_[i - 1].path, events_[i].path)) continue;
      if (events_[i].mode == kNone) continue;
      if (auto ok = apply(paths_.path(events_[i].path), events_[i].mode); !ok) return ok;
    }
    return {};
  }

 private:
  static constexpr mode_t kNone = ~mode_t(0);
  struct Event {
    PathBlocks::Key path;
    mode_t mode;
  };
  static std::size_t slot(std::string_view path) { return std::hash<std::string_view>{}(path) % kSlots; }
  void add(std::string_view path, mode_t mode) { events_.push_back(Event{paths_.add(path), mode}); }
  static constexpr std::size_t kSlots = 1 << 17;  // 16 KiB
  // The paths each held once per folder, and the events growing by blocks: many permissions to set
  // never make a copy of all of them while the store grows.
  PathBlocks paths_;
  std::deque<Event> events_;
  std::vector<bool> may_be_set_ = std::vector<bool>(kSlots);
};

// The process umask without changing it (umask() can only be read by setting it, which would
// race with other threads creating files).
std::optional<mode_t> read_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Umask:")) {
      std::string_view digits = std::string_view(line).substr(6);
      while (!digits.empty() && text::is_space(digits.front())) digits.remove_prefix(1);
      return text::parse_integer<mode_t>(digits, 8);
    }
  return std::nullopt;
}

// One unpack: the tree, the permissions to apply at the end, and the writers the file contents go
// to. Entries are taken in order on this thread; only the decoding of files runs elsewhere.
struct Unpacker {
  const Archive& archive;
  DestTree& tree;
  Modes& modes;
  FileWriters& writers;
  const FileEvents& files;

  void replaced(const std::string& path) {
    if (files.replaced) files.replaced(path);
  }

  std::expected<void, Error> symlink(const Entry& e, std::span<const std::string_view> parts) {
    std::string target;
    auto lease = writers.budget().take(windowed_memory(e));
    auto read = archive.read_entry(e, [&](std::span<const std::byte> chunk) -> std::expected<void, Error> {
      if (chunk.size() > kMaxLinkTarget - target.size()) return invalid("symlink target is too long");
      target.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return {};
    });
    if (!read) return read;
    if (target.empty() || target.find('\0') != std::string::npos) return invalid("invalid symlink target");
    if (auto ok = tree.enter(parts.first(parts.size() - 1)); !ok) return ok;
    auto made = tree.create_symlink(parts.back(), target);
    if (!made) return std::unexpected(made.error());
    std::string path = tree.path_of(parts.back());
    if (*made) replaced(path);
    modes.clear(path);
    return {};
  }

  // Creates the file here, in entry order, and hands its contents to the writers.
  std::expected<void, Error> file(std::size_t index, Entry&& e, std::span<const std::string_view> parts) {
    if (auto ok = tree.enter(parts.first(parts.size() - 1)); !ok) return ok;
    // What the decoder would refuse before reading any data is refused before anything is created.
    if (auto method = check_method(e); !method) return method;
    auto file = tree.create_file(parts.back());
    if (!file) return std::unexpected(file.error());
    std::string path = tree.path_of(parts.back());
    if (file->replaced) replaced(path);
    if (files.written) files.written(path, e.size);
    // A new file already has the bits of 0666 less the umask; most entries ask for just that.
    mode_t mode = e.unix_mode ? *e.unix_mode & 0777 : 0;
    if (e.unix_mode && mode != modes.creation_mode)
      modes.set(path, mode);
    else
      modes.clear(path);
    writers.add(FileWriters::Job{index, std::move(e), std::move(file->fd), std::move(path)});
    return {};
  }

  std::expected<void, Error> entry(std::size_t index, Entry&& e) {
    auto parts = split_entry_path(e.name);
    if (!parts) return std::unexpected(parts.error());
    if (e.is_encrypted()) return unsupported("encrypted entries are not supported");
    if (!e.is_symlink() && e.is_folder()) {
      if (auto ok = tree.enter(*parts); !ok) return ok;
      return tree.make_current_owner_rwx();
    }
    if (parts->empty()) return invalid(kInvalidPath);
    if (e.is_symlink()) return symlink(e, *parts);
    return file(index, std::move(e), *parts);
  }
};

// Each file is reached folder by folder through the tree, as it was written: its path may be
// longer than PATH_MAX.
std::expected<void, Error> apply_modes(Modes& modes, DestTree& tree) {
  std::vector<std::string_view> parts;
  return modes.apply([&](std::string_view path, mode_t mode) -> std::expected<void, Error> {
    parts.clear();
    for (std::size_t at = 0, cut; at <= path.size(); at = cut + 1) {
      cut = std::min(path.find('/', at), path.size());
      parts.push_back(path.substr(at, cut - at));
    }
    if (auto ok = tree.enter(std::span(parts).first(parts.size() - 1)); !ok) return ok;
    return tree.set_file_mode(parts.back(), mode);
  });
}

}  // namespace

std::expected<void, Error> unpack(const Archive& archive, const std::filesystem::path& dest,
                                  const UnpackOptions& options) {
  auto tree = DestTree::open(dest);
  if (!tree) return std::unexpected(tree.error());
  Modes modes;
  if (auto mask = read_umask()) modes.creation_mode = 0666 & ~*mask;
  FileWriters writers(archive, options);
  Unpacker unpacker{archive, *tree, modes, writers, options.files};
  // Entries come one at a time from the directory, so that no list of them is ever held. An entry
  // that fails stops the walk; a failure of the walk itself counts as that of the entry it was at.
  std::size_t next = 0;
  bool stopped = false;
  auto walked = archive.for_each_entry([&](std::size_t i, Entry&& e) -> std::expected<void, Error> {
    next = i + 1;
    stopped = writers.failed_before(i);
    if (!stopped) {
      if (auto ok = unpacker.entry(i, std::move(e)); !ok) {
        writers.fail(i, ok.error());
        stopped = true;
      }
    }
    if (stopped) return std::unexpected(Error{});
    return {};
  });
  if (!walked && !stopped) writers.fail(next, walked.error());
  if (auto ok = writers.finish(); !ok) return ok;
  return apply_modes(modes, *tree);
}

std::expected<void, Error> unpack(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                  const UnpackOptions& options) {
  auto opened = Archive::open(archive);
  if (!opened) return std::unexpected(opened.error());
  return unpack(*opened, dest, options);
}

}  // namespace brimvale::zip
