#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "zip/dest_tree.h"
#include "zip/entry_path.h"
#include "zip/errors.h"
#include "text/ascii.h"
#include "text/number.h"
#include "zip/zip.h"

namespace brimvale::zip {

using namespace detail;

namespace {

constexpr std::size_t kMaxLinkTarget = 4095;  // PATH_MAX less the terminator

// Permission bits of file entries by path below the root, applied once every entry is out, in
// descending path order. Only the rwx bits: set-id and sticky bits from a download are dropped.
// A file we created that already has its bits (0666 less the umask) needs no change and is left
// out, which spares three system calls for most files.
struct Modes {
  std::map<std::string, mode_t, std::greater<>> pending;
  std::optional<mode_t> creation_mode;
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

std::expected<void, Error> unpack_symlink(const Archive& archive, const Entry& e,
                                          std::span<const std::string_view> parts, DestTree& tree,
                                          Modes& modes) {
  std::string target;
  auto read = archive.read_entry(e, [&](std::span<const std::byte> chunk) -> std::expected<void, Error> {
    if (chunk.size() > kMaxLinkTarget - target.size()) return invalid("symlink target is too long");
    target.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  });
  if (!read) return read;
  if (target.empty() || target.find('\0') != std::string::npos) return invalid("invalid symlink target");
  if (auto ok = tree.enter(parts.first(parts.size() - 1)); !ok) return ok;
  if (auto ok = tree.create_symlink(parts.back(), target); !ok) return ok;
  modes.pending.erase(tree.path_of(parts.back()));
  return {};
}

std::expected<void, Error> unpack_file(const Archive& archive, const Entry& e,
                                       std::span<const std::string_view> parts, DestTree& tree,
                                       Modes& modes) {
  if (auto ok = tree.enter(parts.first(parts.size() - 1)); !ok) return ok;
  // The file is created on the first chunk, so that an entry we cannot read leaves nothing.
  UniqueFd out;
  bool created = false;
  auto open_out = [&]() -> std::expected<void, Error> {
    auto file = tree.create_file(parts.back());
    if (!file) return std::unexpected(file.error());
    out = std::move(file->fd);
    created = file->created;
    return {};
  };
  auto read = archive.read_entry(e, [&](std::span<const std::byte> chunk) -> std::expected<void, Error> {
    if (!out)
      if (auto ok = open_out(); !ok) return ok;
    if (int err = write_all(out.get(), chunk)) return io(tree.path_of(parts.back()), err);
    return {};
  });
  if (!read) return read;
  if (!out)
    if (auto ok = open_out(); !ok) return ok;
  if (::close(out.release()) != 0) return io(tree.path_of(parts.back()), errno);
  std::string path = tree.path_of(parts.back());
  mode_t mode = e.unix_mode ? *e.unix_mode & 0777 : 0;
  if (e.unix_mode && !(created && mode == modes.creation_mode))
    modes.pending[std::move(path)] = mode;
  else
    modes.pending.erase(path);
  return {};
}

std::expected<void, Error> unpack_entry(const Archive& archive, const Entry& e, DestTree& tree,
                                        Modes& modes) {
  auto parts = split_entry_path(e.name);
  if (!parts) return std::unexpected(parts.error());
  if (e.is_encrypted()) return unsupported("encrypted entries are not supported");
  if (!e.is_symlink() && e.is_folder()) {
    if (auto ok = tree.enter(*parts); !ok) return ok;
    return tree.make_current_owner_rwx();
  }
  if (parts->empty()) return invalid(kInvalidPath);
  if (e.is_symlink()) return unpack_symlink(archive, e, *parts, tree, modes);
  return unpack_file(archive, e, *parts, tree, modes);
}

// Each file is reached folder by folder through the tree, as it was written: its path may be
// longer than PATH_MAX.
std::expected<void, Error> apply_modes(const Modes& modes, DestTree& tree) {
  std::vector<std::string_view> parts;
  for (const auto& [path, mode] : modes.pending) {
    parts.clear();
    for (std::size_t at = 0, cut; at <= path.size(); at = cut + 1) {
      cut = std::min(path.find('/', at), path.size());
      parts.push_back(std::string_view(path).substr(at, cut - at));
    }
    if (auto ok = tree.enter(std::span(parts).first(parts.size() - 1)); !ok) return ok;
    if (auto ok = tree.set_file_mode(parts.back(), mode); !ok) return ok;
  }
  return {};
}

}  // namespace

std::expected<void, Error> unpack(const Archive& archive, const std::filesystem::path& dest) {
  auto tree = DestTree::open(dest);
  if (!tree) return std::unexpected(tree.error());
  Modes modes;
  if (auto mask = read_umask()) modes.creation_mode = 0666 & ~*mask;
  for (const Entry& e : archive.entries())
    if (auto ok = unpack_entry(archive, e, *tree, modes); !ok) return ok;
  return apply_modes(modes, *tree);
}

std::expected<void, Error> unpack(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  auto opened = Archive::open(archive);
  if (!opened) return std::unexpected(opened.error());
  return unpack(*opened, dest);
}

}  // namespace brimvale::zip
