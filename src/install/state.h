// The per-branch install state file: which release is installed where, and the regular files it
// consists of. What is on disk is the state; nothing is kept in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "settings/settings.h"

namespace brimvale::install {

struct FileEntry {
  std::string path;  // relative to the game folder, "/"-separated
  std::uint64_t size_bytes = 0;
  bool operator==(const FileEntry&) const = default;
};

struct InstalledState {
  std::string installed_version;
  std::string installed_platform;
  std::string installed_path;
  std::string last_check_utc;
  std::optional<std::vector<FileEntry>> file_manifest;
  bool operator==(const InstalledState&) const = default;
};

// One finding of the size check (only ever written, to the page).
struct WrongSizeFile {
  std::string path;
  std::uint64_t expected_bytes = 0;
  std::uint64_t actual_bytes = 0;
  bool operator==(const WrongSizeFile&) const = default;
};

struct InstallError {
  enum class Kind { Io, Json } kind = Kind::Io;
  std::string detail;
  // "I/O error: {}" or "invalid state JSON: {}"
  std::string message() const;
};

// None when the branch has no state file (not installed).
std::expected<std::optional<InstalledState>, InstallError> read_state(Branch branch);
// Replaces the branch's state file as a whole; the new content reaches the disk before the rename.
std::expected<void, InstallError> write_state(Branch branch, const InstalledState& state);

// write_state in two steps, for the install: the new state put on the disk beside the state file
// (as its temporary file) before the new game folder is swapped in, and made the state file by one
// rename once the swap is on the disk. Until then the state file still describes the old folder,
// and whoever finds a state put aside decides by the game folders whether the swap happened
// (update/extract.h).
std::expected<void, InstallError> put_state_aside(Branch branch, const InstalledState& state);
std::expected<void, InstallError> make_state_aside_current(Branch branch);
// Whether a state lies aside that reads whole (one cut short by a crash does not count).
bool state_aside(Branch branch);
// Removes what lies aside, whole or not.
void drop_state_aside(Branch branch);

}  // namespace brimvale::install

namespace brimvale::json {

template <>
struct RecordFields<install::FileEntry> {
  using R = install::FileEntry;
  static constexpr std::string_view name = "struct FileEntry";
  static constexpr auto fields = std::make_tuple(required("path", &R::path), required("size_bytes", &R::size_bytes));
};

template <>
struct RecordFields<install::InstalledState> {
  using R = install::InstalledState;
  static constexpr std::string_view name = "struct InstalledState";
  static constexpr auto fields = std::make_tuple(
      required("installed_version", &R::installed_version), required("installed_platform", &R::installed_platform),
      required("installed_path", &R::installed_path), required("last_check_utc", &R::last_check_utc),
      optional("file_manifest", &R::file_manifest));
};

template <>
struct RecordFields<install::WrongSizeFile> {
  using R = install::WrongSizeFile;
  static constexpr std::string_view name = "struct WrongSizeFile";
  static constexpr auto fields = std::make_tuple(required("path", &R::path), required("expected_bytes", &R::expected_bytes),
                                                 required("actual_bytes", &R::actual_bytes));
};

}  // namespace brimvale::json
