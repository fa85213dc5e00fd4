// Method 95: XZ streams, walked here block by block with liblzma's block decoder.
//
// liblzma's stream decoder reserves whatever dictionary a block header declares (xz -9 declares
// 64 MiB even for a 12-byte file). Walking the container ourselves lets each block's dictionary be
// cut to what the entry can use before its decoder starts; the index, footer and padding are still
// checked as the stream decoder would.
#include <lzma.h>

#include <array>
#include <cstring>

#include "zip/decoder.h"
#include "zip/errors.h"
#include "zip/lzma_errors.h"

namespace brimvale::zip::detail {
namespace {

class XzDecoder final : public Decoder {
 public:
  XzDecoder(const Entry& entry, Source& source) : entry_(entry), source_(source), out_(output_chunk(entry.size)) {
    filters_[0].id = LZMA_VLI_UNKNOWN;
  }
  ~XzDecoder() override {
    lzma_end(&strm_);
    lzma_filters_free(filters_.data(), nullptr);
    lzma_index_hash_end(index_, nullptr);
  }

  std::expected<std::span<const std::byte>, Error> next() override {
    strm_.next_out = reinterpret_cast<std::uint8_t*>(out_.data.get());
    strm_.avail_out = out_.size;
    while (strm_.avail_out > 0 && state_ != State::Done) {
      auto step = advance();
      if (!step) return std::unexpected(step.error());
    }
    return std::span<const std::byte>(out_.data.get(), out_.size - strm_.avail_out);
  }

 private:
  enum class State { StreamHeader, BlockHeader, Block, Index, Footer, Padding, Done };
  static constexpr std::size_t kStreamHeader = LZMA_STREAM_HEADER_SIZE;

  std::expected<void, Error> advance() {
    switch (state_) {
      case State::StreamHeader: return stream_header();
      case State::BlockHeader: return block_header();
      case State::Block: return block();
      case State::Index: return index();
      case State::Footer: return footer();
      case State::Padding: return padding();
      case State::Done: return {};
    }
    return {};
  }

  // Makes at least one unread byte available; false once the entry's data has ended.
  std::expected<bool, Error> fill() {
    if (!in_.empty()) return true;
    auto chunk = source_.next();
    if (!chunk) return std::unexpected(chunk.error());
    in_ = *chunk;
    return !in_.empty();
  }
  // The same where the stream cannot end yet.
  std::expected<void, Error> need_input() {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return invalid("compressed data is truncated");
    return {};
  }
  std::expected<void, Error> read(std::span<std::byte> out) {
    while (!out.empty()) {
      if (auto ok = need_input(); !ok) return ok;
      std::size_t n = std::min(out.size(), in_.size());
      std::memcpy(out.data(), in_.data(), n);
      in_ = in_.subspan(n);
      out = out.subspan(n);
    }
    return {};
  }

  std::expected<void, Error> stream_header() {
    std::array<std::byte, kStreamHeader> h;
    if (auto ok = read(h); !ok) return ok;
    if (lzma_ret rc = lzma_stream_header_decode(&flags_, reinterpret_cast<const std::uint8_t*>(h.data())); rc != LZMA_OK)
      return rc == LZMA_FORMAT_ERROR ? invalid("not XZ data") : lzma_failure(rc);
    index_ = lzma_index_hash_init(index_, nullptr);
    if (!index_) return io("XZ decoder", ENOMEM);
    state_ = State::BlockHeader;
    return {};
  }

  std::expected<void, Error> block_header() {
    if (auto ok = need_input(); !ok) return ok;
    if (in_[0] == std::byte{0}) {  // the index indicator, which the index decoder reads itself
      state_ = State::Index;
      return {};
    }
    std::array<std::byte, LZMA_BLOCK_HEADER_SIZE_MAX> h;
    auto header = std::span(h).first(lzma_block_header_size_decode(std::to_integer<unsigned>(in_[0])));
    if (auto ok = read(header); !ok) return ok;
    lzma_filters_free(filters_.data(), nullptr);
    block_ = lzma_block{};
    block_.version = 1;
    block_.check = flags_.check;
    block_.header_size = static_cast<std::uint32_t>(header.size());
    block_.filters = filters_.data();
    if (lzma_ret rc = lzma_block_header_decode(&block_, nullptr, reinterpret_cast<const std::uint8_t*>(h.data()));
        rc != LZMA_OK)
      return lzma_failure(rc);
    for (lzma_filter* f = filters_.data(); f->id != LZMA_VLI_UNKNOWN; ++f)
      if (f->id == LZMA_FILTER_LZMA2 || f->id == LZMA_FILTER_LZMA1)
        if (auto ok = fit_dictionary(*static_cast<lzma_options_lzma*>(f->options), entry_.size); !ok) return ok;
    if (lzma_raw_decoder_memusage(filters_.data()) == UINT64_MAX) return unsupported("unsupported LZMA options");
    if (lzma_ret rc = lzma_block_decoder(&strm_, &block_); rc != LZMA_OK) return lzma_failure(rc);
    state_ = State::Block;
    return {};
  }

  std::expected<void, Error> block() {
    if (auto ok = need_input(); !ok) return ok;
    strm_.next_in = reinterpret_cast<const std::uint8_t*>(in_.data());
    strm_.avail_in = in_.size();
    lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
    in_ = in_.last(strm_.avail_in);
    if (rc == LZMA_OK) return {};
    if (rc != LZMA_STREAM_END) return lzma_failure(rc);
    if (lzma_index_hash_append(index_, lzma_block_unpadded_size(&block_), block_.uncompressed_size) != LZMA_OK)
      return invalid("LZMA data error");
    state_ = State::BlockHeader;
    return {};
  }

  std::expected<void, Error> index() {
    if (auto ok = need_input(); !ok) return ok;
    std::size_t used = 0;
    lzma_ret rc = lzma_index_hash_decode(index_, reinterpret_cast<const std::uint8_t*>(in_.data()), &used, in_.size());
    in_ = in_.subspan(used);
    if (rc == LZMA_STREAM_END) state_ = State::Footer;
    else if (rc != LZMA_OK) return invalid("XZ index does not match its blocks");
    return {};
  }

  std::expected<void, Error> footer() {
    std::array<std::byte, kStreamHeader> h;
    if (auto ok = read(h); !ok) return ok;
    lzma_stream_flags footer{};
    if (lzma_ret rc = lzma_stream_footer_decode(&footer, reinterpret_cast<const std::uint8_t*>(h.data())); rc != LZMA_OK)
      return lzma_failure(rc);
    if (lzma_stream_flags_compare(&flags_, &footer) != LZMA_OK || footer.backward_size != lzma_index_hash_size(index_))
      return invalid("XZ stream footer does not match");
    padding_ = 0;
    state_ = State::Padding;
    return {};
  }

  // Zero bytes in whole words may follow a stream, and then another stream.
  std::expected<void, Error> padding() {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    while (!in_.empty() && in_[0] == std::byte{0}) {
      in_ = in_.subspan(1);
      ++padding_;
    }
    if (*more && in_.empty()) return {};  // the padding may go on in the next chunk
    if (padding_ % 4 != 0) return invalid("XZ stream padding is damaged");
    state_ = *more ? State::StreamHeader : State::Done;
    return {};
  }

  const Entry& entry_;
  Source& source_;
  Buffer out_;
  std::span<const std::byte> in_;  // unread input of the current chunk
  State state_ = State::StreamHeader;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  lzma_stream_flags flags_{};
  lzma_block block_{};
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters_{};
  lzma_index_hash* index_ = nullptr;
  std::uint64_t padding_ = 0;
};

}  // namespace

DecoderResult make_xz_decoder(const Entry& entry, Source& source) { return std::make_unique<XzDecoder>(entry, source); }

}  // namespace brimvale::zip::detail
