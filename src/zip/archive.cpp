#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "zip/bytes.h"
#include "zip/decoder.h"
#include "zip/directory.h"
#include "zip/errors.h"
#include "zip/fd.h"
#include "zip/zip.h"

namespace brimvale::zip {

using namespace detail;

struct Archive::File {
  UniqueFd fd;
  std::uint64_t size = 0;
  DirectoryInfo directory;
};

Archive::Archive(std::unique_ptr<File> file) : file_(std::move(file)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::expected<Archive, Error> Archive::open(const std::filesystem::path& path) {
  auto file = std::make_unique<File>();
  file->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file->fd) return io(path.string(), errno);
  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0) return io(path.string(), errno);
  if (!S_ISREG(st.st_mode)) return io(path.string(), EINVAL);
  file->size = static_cast<std::uint64_t>(st.st_size);
  ::posix_fadvise(file->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto directory = check_directory(file->fd.get(), file->size);
  if (!directory) return std::unexpected(directory.error());
  file->directory = *directory;
  return Archive(std::move(file));
}

std::size_t Archive::size() const { return static_cast<std::size_t>(file_->directory.count); }

std::expected<void, Error> Archive::for_each_entry(const EachEntry& each) const {
  return read_directory(file_->fd.get(), file_->directory, each);
}

namespace {

// Checks the entry's local header against the central directory and returns where its data
// starts.
std::expected<std::uint64_t, Error> locate_data(int fd, std::uint64_t file_size, const Entry& e) {
  std::size_t want = kLocalHeaderSize + e.stored_name().size();
  if (e.header_offset > file_size || file_size - e.header_offset < want) return invalid("local header out of bounds");
  std::byte small[kLocalHeaderSize + 256];
  std::vector<std::byte> large;
  std::span<std::byte> h(small, want);
  if (want > sizeof small) {
    large.resize(want);
    h = large;
  }
  if (int err = pread_exact(fd, h, e.header_offset)) return io("reading the archive", err);
  if (le32(h.data()) != kLocalHeaderSig) return invalid("bad local header signature");
  std::size_t name_len = le16(h.data() + 26), extra_len = le16(h.data() + 28);
  std::string_view name(reinterpret_cast<const char*>(h.data()) + kLocalHeaderSize, e.stored_name().size());
  if (name_len != e.stored_name().size() || name != e.stored_name()) return invalid("local header name does not match");
  std::uint64_t data = e.header_offset + kLocalHeaderSize + name_len + extra_len;
  if (data > file_size || file_size - data < e.compressed_size) return invalid("entry data out of bounds");
  return data;
}

}  // namespace

std::expected<void, Error> Archive::read_entry(const Entry& entry, const Sink& sink) const {
  if (entry.is_encrypted()) return unsupported("encrypted entries are not supported");
  auto data = locate_data(file_->fd.get(), file_->size, entry);
  if (!data) return std::unexpected(data.error());
  Source source(file_->fd.get(), *data, entry.compressed_size);
  auto decoder = make_decoder(entry, source);
  if (!decoder) return std::unexpected(decoder.error());
  std::uint64_t total = 0;
  uLong crc = ::crc32_z(0, nullptr, 0);
  for (;;) {
    auto chunk = (*decoder)->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    // Also the guard against decompression bombs: nothing past the declared size is decoded
    // further or handed on.
    if (chunk->size() > entry.size - total) return invalid("entry is larger than its declared size");
    total += chunk->size();
    crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(chunk->data()), chunk->size());
    if (auto ok = sink(*chunk); !ok) return ok;
  }
  if (total != entry.size) return invalid("entry is smaller than its declared size");
  if (crc != entry.crc32) return invalid("CRC-32 mismatch");
  return {};
}

}  // namespace brimvale::zip
