#include "install/state.h"

#include <algorithm>
#include <compare>
#include <utility>
#include <filesystem>
#include <functional>

#include "fs/atomic_file.h"
#include "install/layout.h"
#include "install/text.h"
#include "json/parse_taking.h"
#include "log/log.h"

namespace brimvale::install {

namespace {

using log::target::install;

std::unexpected<InstallError> io_error(std::string detail) {
  return std::unexpected(InstallError{InstallError::Kind::Io, std::move(detail)});
}

std::filesystem::path temporary_path(Branch branch) {
  auto tmp = launcher_state_path(branch);
  tmp += ".tmp";
  return tmp;
}

// Creates the state file's folder and writes the state through `write`, which gets the content in
// pieces as it is serialised: the file manifest of a large game is never held as one text.
template <class Write>
std::expected<void, InstallError> write_serialised(const std::filesystem::path& tmp, const InstalledState& state,
                                                   Write&& write) {
  std::error_code ec;
  std::filesystem::create_directories(tmp.parent_path(), ec);
  if (ec) return io_error(os_error_text(ec));
  try {
    std::function<void(const fs::Pieces&)> produce = [&](const fs::Pieces& piece) { json::write_pretty(state, piece); };
    if (auto w = write(produce); !w) return io_error(w.error());
  } catch (const nlohmann::json::exception& e) {  // a text that is not UTF-8; the old file stays
    return std::unexpected(InstallError{InstallError::Kind::Json, e.what()});
  }
  return {};
}

bool before(const json::Pos& a, const json::Pos& b) { return a.line != b.line ? a.line < b.line : a.column < b.column; }

// A state file's text as a record. The file manifest is decoded file by file as it is read, straight
// into its compact form, so that a manifest of a hundred thousand files is never held as JSON values;
// the fault described is the one decoding the whole document would have met first.
std::expected<InstalledState, std::string> decode_state(std::string_view text) {
  FileManifest files;
  std::optional<json::DecodeError> file_error;
  auto document = json::parse_taking(text, "file_manifest", [&](json::Value&& item) {
    if (file_error) return;
    auto file = json::Codec<FileEntry>::decode(item);
    if (file) files.push_back(*file);
    else file_error = file.error();
  });
  if (!document) return std::unexpected(document.error().message());
  auto state = json::Codec<InstalledState>::decode(*document);
  if (!state) {
    if (file_error && before(file_error->pos, state.error().pos)) return std::unexpected(file_error->message());
    return std::unexpected(state.error().message());
  }
  if (file_error) return std::unexpected(file_error->message());
  if (state->file_manifest) state->file_manifest = std::move(files);  // the array read empty
  return std::move(*state);
}

}  // namespace

FileManifest::FileManifest(std::initializer_list<FileEntry> entries) {
  for (const auto& e : entries) push_back(e);
}

FileManifest::FileManifest(const std::vector<FileEntry>& entries) {
  for (const auto& e : entries) push_back(e);
}

FileManifest::Text FileManifest::store(std::string_view t) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < t.size()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlock, t.size()));
  }
  std::string& block = blocks_.back();
  const Text at{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size()),
                static_cast<std::uint32_t>(t.size())};
  block.append(t);
  return at;
}

std::uint32_t FileManifest::folder_of(std::string_view folder) {
  if (last_folder_ < folders_.size() && text(folders_[last_folder_]) == folder) return last_folder_;
  const std::size_t hash = std::hash<std::string_view>{}(folder);
  auto [first, last] = folder_index_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (text(folders_[it->second]) == folder) return last_folder_ = it->second;
  folders_.push_back(store(folder));
  const auto index = static_cast<std::uint32_t>(folders_.size() - 1);
  folder_index_.emplace(hash, index);
  return last_folder_ = index;
}

void FileManifest::push_back(std::string_view path, std::uint64_t size_bytes) {
  // The name never ends up empty (a path "a/" is the name "a/" in the top folder), so that each
  // file's name is a text of its own and files of one path keep their order when sorted.
  const std::size_t cut = path.size() < 2 ? std::string_view::npos : path.rfind('/', path.size() - 2);
  const std::size_t name_at = cut == std::string_view::npos ? 0 : cut + 1;
  const std::uint32_t folder = folder_of(path.substr(0, name_at));
  records_.push_back(Record{folder, store(path.substr(name_at)), size_bytes});
}

FileEntryRef FileManifest::operator[](std::size_t i) const {
  const Record& r = records_[i];
  const auto folder = text(folders_[r.folder]), name = text(r.name);
  FileEntryRef file{std::string(), r.size_bytes};
  file.path.reserve(folder.size() + name.size());
  file.path.append(folder).append(name);
  return file;
}

namespace {

// How the text a1 + a2 compares with b1 + b2, byte by byte.
std::strong_ordering compare_joined(std::string_view a1, std::string_view a2, std::string_view b1,
                                    std::string_view b2) {
  for (;;) {
    if (a1.empty()) a1 = std::exchange(a2, {});
    if (b1.empty()) b1 = std::exchange(b2, {});
    if (a1.empty() || b1.empty()) return !a1.empty() <=> !b1.empty();
    const std::size_t n = std::min(a1.size(), b1.size());
    if (const int c = a1.substr(0, n).compare(b1.substr(0, n)); c != 0) return c <=> 0;
    a1.remove_prefix(n);
    b1.remove_prefix(n);
  }
}

}  // namespace

void FileManifest::sort_by_path() {
  // Names were written in the order of their files, so block and offset keep that order among equals.
  std::sort(records_.begin(), records_.end(), [&](const Record& a, const Record& b) {
    const auto order = a.folder == b.folder ? text(a.name).compare(text(b.name)) <=> 0
                                            : compare_joined(text(folders_[a.folder]), text(a.name),
                                                             text(folders_[b.folder]), text(b.name));
    if (order != 0) return order < 0;
    return a.name.block != b.name.block ? a.name.block < b.name.block : a.name.offset < b.name.offset;
  });
}

bool operator==(const FileManifest& a, const FileManifest& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = a[i], y = b[i];
    if (x.path != y.path || x.size_bytes != y.size_bytes) return false;
  }
  return true;
}

std::string InstallError::message() const {
  return (kind == Kind::Io ? "I/O error: " : "invalid state JSON: ") + detail;
}

std::expected<std::optional<InstalledState>, InstallError> read_state(Branch branch) {
  const auto path = launcher_state_path(branch);
  auto file = fs::read_file(path);
  if (file && file->missing) {
    log::info(install, "read_state: no state file at {} (fresh install)", path.string());
    return std::nullopt;
  }
  if (file && !json::valid_utf8(file->content)) file = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!file) {
    log::warn(install, "read_state: failed to read {}: {}", path.string(), file.error());
    return io_error(file.error());
  }
  auto state = decode_state(file->content);
  if (!state) return std::unexpected(InstallError{InstallError::Kind::Json, state.error()});
  log::info(install, "read_state: loaded version={} platform={} from {}", state->installed_version,
            state->installed_platform, path.string());
  return std::optional<InstalledState>(std::move(*state));
}

std::expected<void, InstallError> write_state(Branch branch, const InstalledState& state) {
  const auto path = launcher_state_path(branch);
  auto written = write_serialised(temporary_path(branch), state, [&](const auto& produce) {
    return fs::replace_file(path, temporary_path(branch), produce);
  });
  if (!written) return written;
  log::info(install, "write_state: persisted version={} platform={} to {}", state.installed_version,
            state.installed_platform, path.string());
  return {};
}

std::expected<void, InstallError> put_state_aside(Branch branch, const InstalledState& state) {
  const auto tmp = temporary_path(branch);
  auto written = write_serialised(tmp, state, [&](const auto& produce) { return fs::write_aside(tmp, produce); });
  if (!written) return written;
  log::info(install, "put_state_aside: version={} platform={} at {}", state.installed_version,
            state.installed_platform, tmp.string());
  return {};
}

std::expected<void, InstallError> make_state_aside_current(Branch branch) {
  const auto path = launcher_state_path(branch);
  if (auto moved = fs::put_in_place(temporary_path(branch), path); !moved) return io_error(moved.error());
  log::info(install, "write_state: persisted the state put aside to {}", path.string());
  return {};
}

bool state_aside(Branch branch) {
  auto file = fs::read_file(temporary_path(branch));
  return file && !file->missing && json::valid_utf8(file->content) && decode_state(file->content);
}

void drop_state_aside(Branch branch) {
  std::error_code ignored;
  std::filesystem::remove(temporary_path(branch), ignored);
}

}  // namespace brimvale::install
