// The per-branch install state file: which release is installed where, and the regular files it
// consists of. What is on disk is the state; nothing is kept in memory.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "settings/settings.h"
#include "zip/path_blocks.h"

namespace brimvale::install {

struct FileEntry {
  std::string path;  // relative to the game folder, "/"-separated
  std::uint64_t size_bytes = 0;
  bool operator==(const FileEntry&) const = default;
};

// One file of a manifest as read from it.
struct FileEntryRef {
  std::string path;
  std::uint64_t size_bytes = 0;
  operator FileEntry() const { return FileEntry{path, size_bytes}; }
};

// The regular files of an installed tree, in a given order. Held compactly: the paths as path
// blocks hold them (each folder's text once) and each file a fixed-size record, so that a game of a
// hundred thousand files costs a few megabytes rather than an allocation per file.
class FileManifest {
 public:
  FileManifest() = default;
  FileManifest(std::initializer_list<FileEntry> entries);
  FileManifest(const std::vector<FileEntry>& entries);  // NOLINT: a list of files is a manifest

  void push_back(std::string_view path, std::uint64_t size_bytes);
  void push_back(const FileEntry& entry) { push_back(entry.path, entry.size_bytes); }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  FileEntryRef operator[](std::size_t i) const;

  class const_iterator {
   public:
    using value_type = FileEntryRef;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const FileManifest* m, std::size_t i) : m_(m), i_(i) {}
    FileEntryRef operator*() const { return (*m_)[i_]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++i_; return old; }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
   private:
    const FileManifest* m_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Sorts by the bytes of the path (a path that is a prefix of another first); files of one path
  // keep their order.
  void sort_by_path();
  // Keeps, of each run of files with one path, only the last, and drops those for which `gone`
  // holds; the order stays.
  template <class Gone>
  void keep_last_of_each_path(Gone&& gone) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (i + 1 < records_.size() && same_path(records_[i + 1], records_[i])) continue;
      if (gone((*this)[i])) continue;
      records_[kept++] = records_[i];
    }
    records_.resize(kept);
    records_.shrink_to_fit();
  }

  friend bool operator==(const FileManifest& a, const FileManifest& b);

 private:
  struct Record {
    zip::detail::PathBlocks::Key path;
    std::uint64_t size_bytes;
  };
  bool same_path(const Record& a, const Record& b) const { return paths_.same(a.path, b.path); }

  zip::detail::PathBlocks paths_;
  std::deque<Record> records_;  // grows by blocks too
};

struct InstalledState {
  std::string installed_version;
  std::string installed_platform;
  std::string installed_path;
  std::string last_check_utc;
  std::optional<FileManifest> file_manifest;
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
// and whoever finds a state put aside decides by the game folders, and by the files the state
// lists, whether the swap happened (update/extract.h).
std::expected<void, InstallError> put_state_aside(Branch branch, const InstalledState& state);
std::expected<void, InstallError> make_state_aside_current(Branch branch);
// The state that lies aside, where it reads whole (one cut short by a crash does not count).
std::optional<InstalledState> state_put_aside(Branch branch);
// Whether a state lies aside that reads whole.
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

// A file of a manifest writes as a FileEntry.
template <>
struct Codec<install::FileEntryRef> {
  static Out encode(const install::FileEntryRef& file) {
    Out o = Out::object();
    o["path"] = std::string(file.path);
    o["size_bytes"] = file.size_bytes;
    return o;
  }
};

// A manifest reads and writes as the JSON array of its files.
template <>
struct Codec<install::FileManifest> {
  static Decoded<install::FileManifest> decode(const Value& v) {
    auto* a = v.array();
    if (!a) return type_error(v, "an array");
    install::FileManifest out;
    for (auto& item : *a) {
      auto r = Codec<install::FileEntry>::decode(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(*r);
    }
    return out;
  }
  static Out encode(const install::FileManifest& m) {
    Out a = Out::array();
    for (const auto& file : m) a.push_back(Codec<install::FileEntryRef>::encode(file));
    return a;
  }
};

namespace detail {
template <>
struct is_list<install::FileManifest> : std::true_type {};
}  // namespace detail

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
