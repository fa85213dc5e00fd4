#include "zip/directory.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include <zlib.h>

#include "zip/bytes.h"
#include "zip/errors.h"
#include "zip/fd.h"
#include "zip/names.h"

namespace brimvale::zip::detail {
namespace {

constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr unsigned kHostUnix = 3;
constexpr std::size_t kMaxComment = 0xFFFF;

// Where the central directory lies and how many entries it declares.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::uint64_t end = 0;  // first byte after the space the directory may use
};

std::expected<std::vector<std::byte>, Error> read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::vector<std::byte> buf(n);
  if (int err = pread_exact(fd, buf, offset)) return io("reading the archive", err);
  return buf;
}

// Finds the end record, preferring one whose comment reaches exactly the end of the file.
std::expected<std::uint64_t, Error> find_end_record(int fd, std::uint64_t file_size) {
  if (file_size < kEndSize) return invalid("not a Zip archive (too short)");
  std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
  std::uint64_t tail_start = file_size - tail_len;
  auto tail = read_at(fd, tail_start, tail_len);
  if (!tail) return std::unexpected(tail.error());
  std::optional<std::size_t> loose;
  for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    if (le32(tail->data() + i) != kEndSig) continue;
    std::size_t comment = le16(tail->data() + i + 20);
    if (i + kEndSize + comment == tail_len) return tail_start + i;
    if (!loose && i + kEndSize + comment <= tail_len) loose = i;
  }
  if (loose) return tail_start + *loose;
  return invalid("end of central directory not found");
}

std::expected<Directory, Error> read_zip64_end(int fd, std::uint64_t locator_pos) {
  auto loc = read_at(fd, locator_pos, kEnd64LocatorSize);
  if (!loc) return std::unexpected(loc.error());
  std::uint64_t rec_pos = le64(loc->data() + 8);
  if (le32(loc->data() + 4) != 0 || le32(loc->data() + 16) > 1)
    return unsupported("multi-disk archives");
  if (rec_pos > locator_pos || locator_pos - rec_pos < kEnd64Size)
    return invalid("ZIP64 end of central directory out of bounds");
  auto rec = read_at(fd, rec_pos, kEnd64Size);
  if (!rec) return std::unexpected(rec.error());
  const std::byte* r = rec->data();
  if (le32(r) != kEnd64Sig) return invalid("ZIP64 end of central directory not found");
  if (le32(r + 16) != 0 || le32(r + 20) != 0 || le64(r + 24) != le64(r + 32))
    return unsupported("multi-disk archives");
  return Directory{le64(r + 48), le64(r + 40), le64(r + 32), rec_pos};
}

std::expected<Directory, Error> locate_directory(int fd, std::uint64_t file_size) {
  auto end_pos = find_end_record(fd, file_size);
  if (!end_pos) return std::unexpected(end_pos.error());
  auto rec = read_at(fd, *end_pos, kEndSize);
  if (!rec) return std::unexpected(rec.error());
  const std::byte* r = rec->data();
  Directory dir{le32(r + 16), le32(r + 12), le16(r + 10), *end_pos};
  bool saturated = le16(r + 8) == 0xFFFF || dir.count == 0xFFFF || dir.size == 0xFFFFFFFF ||
                   dir.offset == 0xFFFFFFFF;
  bool has_locator = false;
  if (*end_pos >= kEnd64LocatorSize) {
    auto loc = read_at(fd, *end_pos - kEnd64LocatorSize, 4);
    if (!loc) return std::unexpected(loc.error());
    has_locator = le32(loc->data()) == kEnd64LocatorSig;
  }
  if (has_locator) return read_zip64_end(fd, *end_pos - kEnd64LocatorSize);
  if (saturated) return invalid("ZIP64 end of central directory not found");
  if (le16(r + 4) != 0 || le16(r + 6) != 0 || le16(r + 8) != dir.count)
    return unsupported("multi-disk archives");
  return dir;
}

// Buffered forward reader over the central directory. A refill moves the unread bytes to the front
// of the buffer, so a view it hands out is valid only until the next call: a record is therefore
// looked at whole, never as a fixed part kept while its variable part is read.
class Cursor {
 public:
  Cursor(int fd, std::uint64_t pos, std::uint64_t end)
      : fd_(fd), pos_(pos), end_(end),
        buf_(static_cast<std::size_t>(std::min<std::uint64_t>(end - pos, kDirectoryBuffer))) {}

  // The next `n` bytes (n <= kMaxCentralRecord) without consuming them, or an error when the
  // directory ends first. Valid until the next call.
  std::expected<std::span<const std::byte>, Error> peek(std::size_t n) {
    if (tail_ - head_ < n) {
      std::copy(buf_.begin() + head_, buf_.begin() + tail_, buf_.begin());
      tail_ -= head_;
      head_ = 0;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size() - tail_, end_ - pos_));
      if (int err = pread_exact(fd_, std::span(buf_).subspan(tail_, want), pos_))
        return io("reading the central directory", err);
      pos_ += want;
      tail_ += want;
      if (tail_ < n) return invalid("central directory is truncated");
    }
    return std::span<const std::byte>(buf_.data() + head_, n);
  }
  void consume(std::size_t n) {
    crc_ = ::crc32_z(crc_, reinterpret_cast<const Bytef*>(buf_.data() + head_), n);
    head_ += n;
  }
  // CRC-32 of every byte consumed so far.
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  int fd_;
  std::uint64_t pos_, end_;
  std::vector<std::byte> buf_;
  std::size_t head_ = 0, tail_ = 0;
  uLong crc_ = ::crc32_z(0, nullptr, 0);
};

// Replaces saturated 32-bit fields with their values from the ZIP64 extra field.
std::expected<void, Error> apply_zip64(Entry& e, std::span<const std::byte> extra, bool want_size,
                                       bool want_csize, bool want_offset) {
  if (!want_size && !want_csize && !want_offset) return {};
  while (extra.size() >= 4) {
    std::uint16_t id = le16(extra.data());
    std::size_t len = le16(extra.data() + 2);
    if (len > extra.size() - 4) break;
    if (id == kZip64Extra) {
      auto f = extra.subspan(4, len);
      std::size_t need = 8 * (want_size + want_csize + want_offset);
      if (f.size() < need) return invalid("ZIP64 extra field is too short");
      const std::byte* p = f.data();
      if (want_size) { e.size = le64(p); p += 8; }
      if (want_csize) { e.compressed_size = le64(p); p += 8; }
      if (want_offset) e.header_offset = le64(p);
      return {};
    }
    extra = extra.subspan(4 + len);
  }
  return invalid("ZIP64 extra field is missing");
}

std::expected<Entry, Error> parse_entry(Cursor& cur) {
  auto fixed = cur.peek(kCentralHeaderSize);
  if (!fixed) return std::unexpected(fixed.error());
  if (le32(fixed->data()) != kCentralHeaderSig) return invalid("bad central directory entry signature");
  std::size_t name_len = le16(fixed->data() + 28), extra_len = le16(fixed->data() + 30),
              comment_len = le16(fixed->data() + 32);
  // The whole record in one view: taking it may refill the buffer and move the fixed part.
  auto record = cur.peek(kCentralHeaderSize + name_len + extra_len + comment_len);
  if (!record) return std::unexpected(record.error());
  cur.consume(record->size());
  const std::byte* h = record->data();
  const std::byte* var = h + kCentralHeaderSize;
  Entry e;
  e.flags = le16(h + 8);
  e.method = le16(h + 10);
  e.crc32 = le32(h + 16);
  e.compressed_size = le32(h + 20);
  e.size = le32(h + 24);
  e.header_offset = le32(h + 42);
  std::string_view stored(reinterpret_cast<const char*>(var), name_len);
  std::span<const std::byte> extra(var + name_len, extra_len);
  if (auto z = apply_zip64(e, extra, e.size == 0xFFFFFFFF, e.compressed_size == 0xFFFFFFFF,
                           e.header_offset == 0xFFFFFFFF);
      !z)
    return std::unexpected(z.error());
  e.name = decode_entry_name(stored, e.flags, extra);
  if (e.name != stored) e.legacy_name = stored;
  std::uint32_t external = le32(h + 38);
  if (std::to_integer<unsigned>(h[5]) == kHostUnix && (external >> 16) != 0) e.unix_mode = external >> 16;
  return e;
}

// The bytes an entry takes before the central directory (its local header, name and data), or an
// error when they do not lie there.
std::expected<std::pair<std::uint64_t, std::uint64_t>, Error> entry_span(const Entry& e, std::uint64_t dir_offset) {
  std::uint64_t fixed = kLocalHeaderSize + e.stored_name().size();
  if (e.header_offset > dir_offset || dir_offset - e.header_offset < fixed ||
      dir_offset - e.header_offset - fixed < e.compressed_size)
    return invalid("entry data out of bounds");
  return std::pair{e.header_offset, e.header_offset + fixed + e.compressed_size};
}

}  // namespace

std::expected<DirectoryInfo, Error> check_directory(int fd, std::uint64_t file_size) {
  auto dir = locate_directory(fd, file_size);
  if (!dir) return std::unexpected(dir.error());
  if (dir->offset > dir->end || dir->end - dir->offset < dir->size)
    return invalid("central directory out of bounds");
  if (dir->count > dir->size / kCentralHeaderSize) return invalid("central directory is truncated");
  // Entries must not share bytes: overlapping entries are the classic way to make a small file
  // decode to terabytes. Only each entry's span is kept for the check, not the entry.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(static_cast<std::size_t>(dir->count));
  Cursor cur(fd, dir->offset, dir->offset + dir->size);
  std::optional<Error> out_of_bounds;  // a record that does not read comes first
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    auto e = parse_entry(cur);
    if (!e) return std::unexpected(e.error());
    auto span = entry_span(*e, dir->offset);
    if (span) spans.push_back(*span);
    else if (!out_of_bounds) out_of_bounds = span.error();
  }
  if (out_of_bounds) return std::unexpected(*out_of_bounds);
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return invalid("entries overlap");
  return DirectoryInfo{dir->offset, dir->size, dir->count, cur.crc()};
}

std::expected<void, Error> read_directory(int fd, const DirectoryInfo& dir, const Archive::EachEntry& each) {
  Cursor cur(fd, dir.offset, dir.offset + dir.size);
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    auto e = parse_entry(cur);
    if (!e) return std::unexpected(e.error());
    if (auto span = entry_span(*e, dir.offset); !span) return std::unexpected(span.error());
    if (auto ok = each(static_cast<std::size_t>(i), std::move(*e)); !ok) return ok;
  }
  if (cur.crc() != dir.crc) return invalid("central directory changed while it was read");
  return {};
}

}  // namespace brimvale::zip::detail
