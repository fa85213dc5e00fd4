// Method 98 (PPMd variant H as 7-Zip writes it) through libarchive, which holds the only packaged
// PPMd8 decoder. libarchive sees a one-entry streamed zip: a local header we make from the central
// directory, then the entry's compressed bytes straight from the archive.
//
// Memory: the model must be as large as the encoder's to decode the same way, so it cannot be cut
// to the entry. Its size is an 8-bit count of MiB (256 MiB at most, within kMaxDecoderMemory);
// libarchive reserves it and touches its pages only as the model grows, so a small entry with a
// large declared model costs little resident memory.
#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <optional>

#include "zip/bytes.h"
#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip::detail {
namespace {

constexpr std::size_t kHeaderMax = kLocalHeaderSize + 1 + 20;
static_assert((std::uint64_t{256} << 20) <= kMaxDecoderMemory, "the largest PPMd model must fit the ceiling");

class PpmdDecoder final : public Decoder {
 public:
  PpmdDecoder(const Entry& entry, Source& source)
      : source_(source), out_(output_chunk(entry.size)), archive_(archive_read_new()) {
    header_len_ = make_local_header(entry);
  }
  ~PpmdDecoder() override {
    if (archive_) archive_read_free(archive_);
  }

  std::expected<void, Error> start() {
    if (!archive_) return io("PPMd decoder", ENOMEM);
    archive_read_support_format_zip_streamable(archive_);
    if (archive_read_open(archive_, this, nullptr, &PpmdDecoder::read, nullptr) != ARCHIVE_OK)
      return failure();
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(archive_, &entry);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return failure();
    return {};
  }

  std::expected<std::span<const std::byte>, Error> next() override {
    if (done_) return std::span<const std::byte>{};
    la_ssize_t n = archive_read_data(archive_, out_.data.get(), out_.size);
    if (n < 0) return failure();
    if (n == 0) done_ = true;
    return std::span<const std::byte>(out_.data.get(), static_cast<std::size_t>(n));
  }

 private:
  std::size_t make_local_header(const Entry& e) {
    bool zip64 = e.size >= 0xFFFFFFFF || e.compressed_size >= 0xFFFFFFFF;
    std::byte* h = header_.data();
    put32(h, kLocalHeaderSig);
    put16(h + 4, 63);
    put16(h + 6, 0);
    put16(h + 8, e.method);
    put32(h + 10, 0x00210000);  // 1980-01-01 00:00
    put32(h + 14, e.crc32);
    put32(h + 18, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.compressed_size));
    put32(h + 22, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size));
    put16(h + 26, 1);
    put16(h + 28, zip64 ? 20 : 0);
    h[30] = std::byte{'e'};
    if (!zip64) return kLocalHeaderSize + 1;
    put16(h + 31, 0x0001);
    put16(h + 33, 16);
    put64(h + 35, e.size);
    put64(h + 43, e.compressed_size);
    return kHeaderMax;
  }

  static la_ssize_t read(struct archive* a, void* self, const void** buf) {
    auto* d = static_cast<PpmdDecoder*>(self);
    if (!d->header_sent_) {
      d->header_sent_ = true;
      *buf = d->header_.data();
      return static_cast<la_ssize_t>(d->header_len_);
    }
    auto chunk = d->source_.next();
    if (!chunk) {
      d->source_error_ = chunk.error();
      archive_set_error(a, EIO, "read failed");
      return -1;
    }
    *buf = chunk->data();
    return static_cast<la_ssize_t>(chunk->size());
  }

  std::unexpected<Error> failure() {
    if (source_error_) return std::unexpected(*source_error_);
    const char* text = archive_error_string(archive_);
    return invalid(std::string("PPMd data error: ") + (text ? text : "corrupt stream"));
  }

  Source& source_;
  Buffer out_;
  struct archive* archive_;
  std::array<std::byte, kHeaderMax> header_{};
  std::size_t header_len_ = 0;
  bool header_sent_ = false;
  bool done_ = false;
  std::optional<Error> source_error_;
};

}  // namespace

DecoderResult make_ppmd_decoder(const Entry& entry, Source& source) {
  auto d = std::make_unique<PpmdDecoder>(entry, source);
  if (auto ok = d->start(); !ok) return std::unexpected(ok.error());
  return d;
}

}  // namespace brimvale::zip::detail
