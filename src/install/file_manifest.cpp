#include "install/file_manifest.h"

#include <algorithm>
#include <sys/stat.h>

#include "install/text.h"

namespace brimvale::install {

namespace fsys = std::filesystem;

std::expected<void, std::error_code> collect_files(const fsys::path& root, const fsys::path& folder,
                                                   std::vector<FileEntry>& out) {
  std::error_code ec;
  fsys::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  for (const fsys::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (fsys::is_regular_file(status)) {
      const auto size = it->file_size(ec);
      if (ec) return std::unexpected(ec);
      std::string name = lossy_utf8(it->path().lexically_relative(root).native());
      std::ranges::replace(name, '\\', '/');
      out.push_back(FileEntry{std::move(name), size});
    } else if (fsys::is_directory(status)) {
      if (auto r = collect_files(root, it->path(), out); !r) return r;
    }
  }
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<std::vector<FileEntry>, std::error_code> build_file_manifest(const fsys::path& folder) {
  std::vector<FileEntry> entries;
  if (auto r = collect_files(folder, folder, entries); !r) return std::unexpected(r.error());
  std::ranges::stable_sort(entries, {}, &FileEntry::path);
  return entries;
}

ManifestCheck verify_against_manifest(const fsys::path& folder, const std::vector<FileEntry>& entries) {
  ManifestCheck check;
  for (const auto& entry : entries) {
    // Joined as text: a recorded path can never re-root the check elsewhere.
    const std::string full = folder.native() + "/" + entry.path;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      check.missing.push_back(entry.path);
    } else if (static_cast<std::uint64_t>(st.st_size) != entry.size_bytes) {
      check.wrong_size.push_back(WrongSizeFile{entry.path, entry.size_bytes, static_cast<std::uint64_t>(st.st_size)});
    }
  }
  return check;
}

}  // namespace brimvale::install
