#include "install/state.h"

#include <algorithm>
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

// Far above the state of any real game (a file of 100,000 entries is about 12 MB): what is more was
// not written by the launcher, and is refused before it is read.
constexpr std::size_t kMaxStateBytes = 256u << 20;

// The state file's text, or the state set aside by an install: only a regular file is opened, so a
// FIFO or a device at the name never holds the reader up.
std::expected<fs::ReadResult, std::string> read_state_file(const std::filesystem::path& path) {
  auto file = fs::read_regular_file(path, kMaxStateBytes);
  if (!file) return std::unexpected(fs::describe(file.error(), path.filename().string(), kMaxStateBytes));
  return std::move(*file);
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

void FileManifest::push_back(std::string_view path, std::uint64_t size_bytes) {
  records_.push_back(Record{paths_.add(path), size_bytes});
}

FileEntryRef FileManifest::operator[](std::size_t i) const {
  const Record& r = records_[i];
  return FileEntryRef{paths_.path(r.path), r.size_bytes};
}

void FileManifest::sort_by_path() {
  // Files of one path keep the order they were added in.
  std::sort(records_.begin(), records_.end(), [&](const Record& a, const Record& b) {
    const auto order = paths_.compare(a.path, b.path);
    return order != 0 ? order < 0 : zip::detail::PathBlocks::added_before(a.path, b.path);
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
  auto file = read_state_file(path);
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

std::optional<InstalledState> state_put_aside(Branch branch) {
  auto file = read_state_file(temporary_path(branch));
  if (!file || file->missing || !json::valid_utf8(file->content)) return std::nullopt;
  auto state = decode_state(file->content);
  if (!state) return std::nullopt;
  return std::move(*state);
}

bool state_aside(Branch branch) { return state_put_aside(branch).has_value(); }

void drop_state_aside(Branch branch) {
  std::error_code ignored;
  std::filesystem::remove(temporary_path(branch), ignored);
}

}  // namespace brimvale::install
