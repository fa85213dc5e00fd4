// The destination folder of an unpack, walked with *at calls from a descriptor of its root so
// that no path, link or race can lead a write outside it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/fd.h"
#include "zip/zip.h"

namespace brimvale::zip::detail {

class DestTree {
 public:
  static std::expected<DestTree, Error> open(const std::filesystem::path& root);

  // Makes `dirs` (plain components below the root) the current folder, creating missing
  // folders owner-rwx. A symbolic link on the way is followed only while its target stays
  // inside the root and for at most four links per component.
  std::expected<void, Error> enter(std::span<const std::string_view> dirs);
  // Gives the current folder owner rwx.
  std::expected<void, Error> make_current_owner_rwx();
  // Sets the permission bits of the file `name` in the current folder, never through a link.
  std::expected<void, Error> set_file_mode(std::string_view name, mode_t mode);
  // Creates the regular file `name` in the current folder, new and empty. A file or link already
  // there is replaced, never written through or truncated: a writer still filling the old file
  // (an earlier entry of the same name) writes into a file no longer in the tree.
  struct NewFile {
    UniqueFd fd;
    bool replaced = false;  // something was there
  };
  std::expected<NewFile, Error> create_file(std::string_view name);
  // Creates the symbolic link `name` -> `target` in the current folder, replacing a link or
  // file already there; whether it replaced one.
  std::expected<bool, Error> create_symlink(std::string_view name, const std::string& target);

  // `name` in the current folder as a path relative to the root, links resolved.
  std::string path_of(std::string_view name) const;

 private:
  struct Level {
    std::string name;
    UniqueFd fd;  // closed for levels far above the current one; reopened on demand
  };

  DestTree(UniqueFd root, std::string root_path) : root_(std::move(root)), root_path_(std::move(root_path)) {}

  std::expected<void, Error> descend(std::string_view name, int& hops, bool& straight);
  std::expected<void, Error> follow_link(std::string_view name, int& hops);
  std::expected<int, Error> current();
  void push(std::string_view name, UniqueFd fd);
  void reset_to(std::size_t depth);

  UniqueFd root_;
  std::string root_path_;     // canonical, for absolute link targets
  std::vector<Level> levels_; // the current folder, below the root
  // levels_[0..straight_) were entered by exactly these names, no link involved: the next
  // entry in the same folder reuses them.
  std::vector<std::string> straight_names_;
};

}  // namespace brimvale::zip::detail
