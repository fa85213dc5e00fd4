// Method 12 through libbz2. Concatenated streams (parallel compressors write them) are read on.
// Memory: libbz2 sizes its tables by the stream's block size, 3.6 MB at most whatever it declares.
#include <bzlib.h>

#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip::detail {
namespace {

class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder(const Entry& entry, Source& source) : source_(source), out_(output_chunk(entry.size)) {}
  ~Bzip2Decoder() override { end(); }

  std::expected<void, Error> start() {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return invalid("cannot start bzip2 decoder");
    ready_ = true;
    return {};
  }

  std::expected<std::span<const std::byte>, Error> next() override {
    bz_.next_out = reinterpret_cast<char*>(out_.data.get());
    bz_.avail_out = static_cast<unsigned>(out_.size);
    while (bz_.avail_out > 0 && !done_) {
      if (bz_.avail_in == 0) {
        auto in = source_.next();
        if (!in) return std::unexpected(in.error());
        if (in->empty()) {
          if (stream_ended_) {  // the last stream ended with the data
            done_ = true;
            break;
          }
          return invalid("compressed data is truncated");
        }
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in->data()));
        bz_.avail_in = static_cast<unsigned>(in->size());
      }
      if (stream_ended_) {  // more data after a stream end: another stream follows
        end();
        if (auto ok = restart(); !ok) return std::unexpected(ok.error());
      }
      int rc = BZ2_bzDecompress(&bz_);
      if (rc == BZ_STREAM_END) {
        stream_ended_ = true;
      } else if (rc != BZ_OK) {
        return invalid("bzip2 data error");
      }
    }
    return std::span<const std::byte>(out_.data.get(), out_.size - bz_.avail_out);
  }

 private:
  void end() {
    if (ready_) BZ2_bzDecompressEnd(&bz_);
    ready_ = false;
  }
  std::expected<void, Error> restart() {
    char* in = bz_.next_in;
    unsigned avail = bz_.avail_in;
    char* out = bz_.next_out;
    unsigned room = bz_.avail_out;
    bz_ = bz_stream{};
    if (auto ok = start(); !ok) return ok;
    bz_.next_in = in;
    bz_.avail_in = avail;
    bz_.next_out = out;
    bz_.avail_out = room;
    stream_ended_ = false;
    return {};
  }

  Source& source_;
  Buffer out_;
  bz_stream bz_{};
  bool ready_ = false;
  bool stream_ended_ = false;
  bool done_ = false;
};

}  // namespace

DecoderResult make_bzip2_decoder(const Entry& entry, Source& source) {
  auto d = std::make_unique<Bzip2Decoder>(entry, source);
  if (auto ok = d->start(); !ok) return std::unexpected(ok.error());
  return d;
}

}  // namespace brimvale::zip::detail
