// The real extraction steps: syncfs through a descriptor opened before the unpack, our ZIP reader
// with the manifest of what it writes, rename(2), a folder fsync and a tree's removal.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "install/file_manifest.h"
#include "update/extract.h"
#include "zip/zip.h"

namespace brimvale::update {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens `folder` and runs `sync` on it.
std::error_code sync_with(const std::filesystem::path& folder, int (*sync)(int)) {
  const int fd = open_folder(folder);
  if (fd < 0) return last_error();
  const std::error_code ec = sync(fd) == 0 ? std::error_code() : last_error();
  ::close(fd);
  return ec;
}

// syncfs reports the write-back errors that the file system met since this descriptor was opened
// (each open file keeps its own mark of the errors already seen), so the descriptor is opened on
// the empty tree and kept until the flush.
std::expected<ExtractSteps::Flush, std::error_code> watch_file_system(const std::filesystem::path& tree) {
  const int fd = open_folder(tree);
  if (fd < 0) return std::unexpected(last_error());
  auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  return ExtractSteps::Flush([owned] { return ::syncfs(*owned) == 0 ? std::error_code() : last_error(); });
}

}  // namespace

ExtractSteps zip_extract_steps(SpawnHelper spawn) {
  return ExtractSteps{
      // One syncfs writes the whole tree back in the kernel's own order; an fsync per file waits
      // for each file in turn, which costs many times more on trees of many small files.
      watch_file_system,
      [spawn = std::move(spawn)](const std::filesystem::path& archive, const std::filesystem::path& dest)
          -> std::expected<install::FileManifest, std::string> {
        install::FileManifestRecorder manifest;
        zip::UnpackOptions options;
        options.spawn = spawn;
        options.files.written = [&](std::string_view path, std::uint64_t size) { manifest.written(path, size); };
        options.files.replaced = [&](std::string_view path) { manifest.replaced(path); };
        if (auto r = zip::unpack(archive, dest, options); !r) return std::unexpected(r.error().message());
        return manifest.take();
      },
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return std::error_code();
        return last_error();
      },
      [](const std::filesystem::path& folder) { return sync_with(folder, ::fsync); },
      [](const std::filesystem::path& tree) {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
        return ec;
      },
  };
}

}  // namespace brimvale::update
