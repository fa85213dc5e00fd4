// The file manifest of an installed tree (every regular file with its size) and the size-based
// check of a tree against it. File contents are never read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/state.h"

namespace brimvale::install {

// Every regular file under `folder`, named relative to it, sorted by the bytes of the name.
// Symbolic links and special files are neither listed nor followed. The first error stops the walk.
// Works relative to folder descriptors, so trees deeper than PATH_MAX are listed too.
std::expected<FileManifest, std::error_code> build_file_manifest(const std::filesystem::path& folder);

// The file manifest of a tree taken while it is written, so that no walk of the tree is needed
// afterwards: told, in the order things happen, of each regular file written (its path below the
// tree, "/"-separated, and its size) and of each path where what was there gave way to something
// else, it lists the files that stand at the end, named and sorted as build_file_manifest would.
class FileManifestRecorder {
 public:
  void written(std::string_view path, std::uint64_t size);
  void replaced(std::string_view path);
  // The manifest; the recorder is empty afterwards.
  FileManifest take();

 private:
  // What happened, in order; a replacement is an entry of a size no file written can have.
  FileManifest events_;
};

struct ManifestCheck {
  std::vector<std::string> missing;  // absent, unreadable, or not a regular file
  std::vector<WrongSizeFile> wrong_size;
  bool ok() const { return missing.empty() && wrong_size.empty(); }
};

// Checks each entry under `folder` (links followed), in the manifest's order, at any path length.
// An entry whose path is empty, absolute, or holds a NUL or a ".." names no file of the tree: it is
// missing, and nothing is looked up for it.
ManifestCheck verify_against_manifest(const std::filesystem::path& folder, const FileManifest& entries);
// Whether verify_against_manifest would find nothing wrong; stops at the first difference.
bool matches_manifest(const std::filesystem::path& folder, const FileManifest& entries);

}  // namespace brimvale::install
