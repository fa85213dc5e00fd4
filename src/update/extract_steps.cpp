// The real extraction steps: our ZIP reader with the manifest of what it writes, syncfs, rename(2)
// and a folder fsync.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "install/file_manifest.h"
#include "update/extract.h"
#include "zip/zip.h"

namespace brimvale::update {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Opens `folder` and runs `sync` on it.
std::error_code sync_with(const std::filesystem::path& folder, int (*sync)(int)) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const std::error_code ec = sync(fd) == 0 ? std::error_code() : last_error();
  ::close(fd);
  return ec;
}

}  // namespace

ExtractSteps zip_extract_steps(SpawnHelper spawn) {
  return ExtractSteps{
      [spawn = std::move(spawn)](const std::filesystem::path& archive, const std::filesystem::path& dest)
          -> std::expected<std::vector<install::FileEntry>, std::string> {
        install::FileManifestRecorder manifest;
        zip::UnpackOptions options;
        options.spawn = spawn;
        options.files.written = [&](std::string_view path, std::uint64_t size) { manifest.written(path, size); };
        options.files.replaced = [&](std::string_view path) { manifest.replaced(path); };
        if (auto r = zip::unpack(archive, dest, options); !r) return std::unexpected(r.error().message());
        return manifest.take();
      },
      // One syncfs writes the whole tree back in the kernel's own order; an fsync per file waits
      // for each file in turn, which costs many times more on trees of many small files. It also
      // reports any write-back error the file system met since the unpack began.
      [](const std::filesystem::path& tree) { return sync_with(tree, ::syncfs); },
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return std::error_code();
        return last_error();
      },
      [](const std::filesystem::path& folder) { return sync_with(folder, ::fsync); },
  };
}

}  // namespace brimvale::update
