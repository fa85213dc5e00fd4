// The launcher's ZIP reader: the archive's central directory (ZIP64 included), streaming
// decoders for the eight methods game archives use, CRC-32 checks, and `unpack`, which turns an
// archive into a folder tree without ever writing outside that folder.
//
// Methods: 0 stored, 8 deflate, 9 deflate64, 12 bzip2, 14 LZMA, 93 Zstandard, 95 XZ, 98 PPMd.
// Every entry is decoded in bounded chunks; none is ever held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::zip {

struct Error {
  enum class Kind {
    Invalid,      // damaged or hostile archive: "invalid Zip archive: {}"
    Unsupported,  // valid but outside what we read: "unsupported Zip archive: {}"
    Method,       // unknown compression method: "compression method not supported: {}"
    Io,           // the file system failed: "i/o error: {}"
  };
  Kind kind = Kind::Invalid;
  std::string detail;

  std::string message() const;
};

// One entry of the central directory, in archive order.
struct Entry {
  std::string name;          // always UTF-8 (CP437 and Info-ZIP Unicode path names converted)
  // The name bytes as stored, which the local header must repeat, when they differ from `name`
  // (CP437, a Unicode path field); empty otherwise, so that most entries hold their name once.
  std::string legacy_name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;   // general-purpose bit flags
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;    // declared uncompressed size
  std::uint64_t header_offset = 0;        // of the local header
  std::optional<std::uint32_t> unix_mode; // st_mode bits when the entry was made on Unix

  std::string_view stored_name() const { return legacy_name.empty() ? std::string_view(name) : legacy_name; }
  bool is_encrypted() const { return (flags & 0x0001) != 0 || (flags & 0x0040) != 0; }
  bool is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool is_symlink() const { return unix_mode && (*unix_mode & 0170000) == 0120000; }
};

// The most memory one entry's window, dictionary or model may take, whatever the archive declares:
// room for the largest settings common writers use (PPMd's largest model, 256 MiB; zstd's default
// decoder limit, 128 MiB; xz -9 and 7-Zip's LZMA, 64 MiB). Below it, a decoder takes no more than
// the entry's declared size can use; an entry that needs more is refused as unsupported.
inline constexpr std::uint64_t kMaxDecoderMemory = 256ull << 20;

// Receives decoded data in order; an error it returns stops the read and is passed through.
using Sink = std::function<std::expected<void, Error>(std::span<const std::byte>)>;

// An open archive. Its central directory is checked whole when it is opened but not kept: the
// entries are read from it again, one at a time, by whoever walks them, so that an archive of a
// hundred thousand entries costs no more memory than one of ten.
class Archive {
 public:
  static std::expected<Archive, Error> open(const std::filesystem::path& path);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // The number of entries.
  std::size_t size() const;

  // Hands every entry to `each` in central-directory order, with its index; an error `each`
  // returns stops the walk and is passed through. The entries are those the open checked: a
  // directory that no longer reads the same fails the walk.
  using EachEntry = std::function<std::expected<void, Error>(std::size_t index, Entry&& entry)>;
  std::expected<void, Error> for_each_entry(const EachEntry& each) const;

  // Decodes one entry into `sink` chunk by chunk, then checks its size and CRC-32. Data past
  // the declared size is never handed to the sink. Safe to call from several threads at once.
  std::expected<void, Error> read_entry(const Entry& entry, const Sink& sink) const;

 private:
  struct File;
  explicit Archive(std::unique_ptr<File> file);

  std::unique_ptr<File> file_;
};

// What an unpack tells, in entry order, about the regular files it leaves: each file it writes (its
// path below the destination with every link on the way resolved, components joined by "/", and its
// size), and each path where an entry replaced what an earlier one had put there (a file or link of
// the same name). Called on the unpacking thread; what it says holds once the unpack has succeeded.
struct FileEvents {
  std::function<void(std::string_view path, std::uint64_t size)> written;
  std::function<void(std::string_view path)> replaced;
};

struct UnpackOptions {
  // Threads that decode and write file entries at once; the calling thread creates every file, folder
  // and link itself, in entry order. 0 or 1: the calling thread does everything.
  unsigned workers = default_workers();
  // What the decoders of LZMA, XZ, Zstandard and PPMd entries (whose windows, dictionaries and
  // models grow with the entry, up to 256 MiB for one) may hold at once, together; an entry waits
  // for its share before it starts. The default is one entry's ceiling, so unpacking on several
  // threads never takes more of it than unpacking on one.
  std::uint64_t decoder_memory = kMaxDecoderMemory;
  // Starts a worker (which returns once the unpack needs it no more); by default a thread of its own.
  std::function<void(std::function<void()>)> spawn;
  FileEvents files;

  static unsigned default_workers();  // the number of cores, at most 8
};

// Unpacks every entry of `archive` into `dest`, an existing (normally empty) folder, in
// central-directory order:
// - names are split on "/" and "\"; an absolute name or one whose ".." climbs out of `dest`
//   fails with "Invalid file path";
// - missing folders are created (owner rwx); a symbolic link on the way is followed only while
//   it stays inside `dest`, and at most four links in a row ("Extraction followed a symlink too
//   deep", "Invalid symlink target path");
// - Unix symlink entries become symbolic links; names ending in "/" or "\" become folders;
//   anything else becomes a regular file, replacing (never writing through) whatever link or
//   file was there;
// - file entries made on Unix get `mode & 0777` after the last entry, in descending path order.
// Files are decoded on several threads, but the tree, the order in which names that repeat replace
// each other, and the error (that of the earliest failing entry) are those of unpacking entry by
// entry; the first failure stops the entries after it.
// Nothing is ever created outside `dest`. On failure `dest` may hold a partial tree.
std::expected<void, Error> unpack(const Archive& archive, const std::filesystem::path& dest,
                                  const UnpackOptions& options = {});

// Archive::open, then the above.
std::expected<void, Error> unpack(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                  const UnpackOptions& options = {});

}  // namespace brimvale::zip
