// Our inflater: decoded against zlib's encoder over many shapes of data and input chunking, and
// on hand-built deflate64 streams for the codes that only deflate64 has.
#include <zlib.h>

#include <random>

#include "test_support.h"
#include "zip/inflate.h"

namespace brimvale::zip::test {
namespace {

using detail::Inflater;

// Decodes `data` fed in chunks of `chunk` bytes.
std::expected<std::string, Error> inflate(Inflater::Format format, const std::string& data, std::size_t chunk) {
  // Position in data, shared with the source lambda. Once it reaches the end, n is 0 and the empty
  // span tells the inflater that no input is left. A chunk of 0 would therefore look like an empty
  // stream.
  std::size_t at = 0;
  Inflater inflater(format, [&]() -> std::expected<std::span<const std::byte>, Error> {
    std::size_t n = std::min(chunk, data.size() - at);
    std::span<const std::byte> piece(reinterpret_cast<const std::byte*>(data.data()) + at, n);
    at += n;
    return piece;
  });
  std::string out;
  for (;;) {
    auto piece = inflater.next();
    if (!piece) return std::unexpected(piece.error());
    // An empty piece marks the end of the output, while damaged or truncated input comes back as
    // an error above.
    if (piece->empty()) return out;
    out.append(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
}

std::string deflate_raw(const std::string& data, int level, int strategy) {
  z_stream z{};
  // Negative window bits select raw deflate with a 32 KiB window, without the zlib header and
  // trailer that a Zip entry does not carry.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  // deflateBound covers the worst case for a single Z_FINISH call, which is why one deflate call
  // can be expected to return Z_STREAM_END.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string sample(const std::string& kind, std::size_t size) {
  // Seeded with the size, so a given kind and size yield the same bytes on each run and a failure
  // can be repeated.
  std::mt19937 rng(static_cast<unsigned>(size));
  std::string s(size, '\0');
  if (kind == "random") {
    for (auto& c : s) c = static_cast<char>(rng());
  } else if (kind == "text") {
    const char* words[] = {"brim ", "vale ", "stone ", "keep\n", "ember ", "a ", "forge "};
    s.clear();
    while (s.size() < size) s += words[rng() % 7];
    // The last word may overshoot, so the text is cut to the exact size.
    s.resize(size);
  } else if (kind == "runs") {
    // The inner loop advances i. A drawn run of 0 adds nothing and the outer loop draws again; the
    // last run is clipped at size.
    for (std::size_t i = 0; i < size;) {
      std::size_t run = rng() % 2000;
      char c = static_cast<char>(rng() % 4);
      for (; run-- && i < size; ++i) s[i] = c;
    }
  } else {  // "mixed": text with random spans, long repeats and short-distance patterns
    s = sample("text", size);
    // The bound leaves room for all 300 bytes written per round, so a sample of 300 bytes or fewer
    // stays plain text.
    for (std::size_t i = 0; i + 300 < size; i += 5000) {
      for (int k = 0; k < 100; ++k) s[i + k] = static_cast<char>(rng());
      // Repeats the three bytes after the random span: k = 3 copies k = 0, k = 4 copies k = 1,
      // giving matches at distance 3 that overlap their own output.
      for (int k = 0; k < 200; ++k) s[i + 100 + k] = s[i + 100 + k % 3];
    }
  }
  return s;
}

TEST(Inflater, DecodesWhatZlibEncodes) {
  // The settings steer zlib to different block forms: level 0 stores, Z_FIXED avoids dynamic
  // tables, Z_HUFFMAN_ONLY emits no matches and Z_RLE only matches at distance 1.
  const std::pair<int, int> settings[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
                                          {9, Z_DEFAULT_STRATEGY}, {6, Z_FILTERED},         {6, Z_HUFFMAN_ONLY},
                                          {6, Z_RLE},              {6, Z_FIXED}};
  for (const char* kind : {"random", "text", "runs", "mixed"}) {
    for (std::size_t size : {0u, 1u, 1000u, 70000u, 1500000u}) {
      std::string plain = sample(kind, size);
      for (auto [level, strategy] : settings) {
        std::string packed = deflate_raw(plain, level, strategy);
        // Chunks of 1 and 7 bytes split codes and headers across refills, while packed.size() + 1
        // hands over the whole stream at once.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, packed.size() + 1}) {
          if (chunk == 1 && size > 70000) continue;  // byte-by-byte over megabytes adds nothing but time
          // Plain deflate only: zlib writes length 258 as code 285, which deflate64 reads otherwise.
          auto out = inflate(Inflater::Format::Deflate, packed, chunk);
          ASSERT_TRUE(out) << kind << " " << size << " level " << level << " strategy " << strategy
                           << " chunk " << chunk << ": " << out.error().message();
          ASSERT_EQ(*out, plain) << kind << " " << size << " level " << level << " strategy " << strategy
                                 << " chunk " << chunk;
        }
      }
    }
  }
}

// Writes deflate bit streams by hand: fields LSB first, Huffman codes MSB first.
class BitWriter {
 public:
  // put(1, 2) writes 1 and then 0, whereas code(1, 2) writes 0 and then 1.
  void put(std::uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) bit(value >> i & 1);
  }
  void code(std::uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) bit(code >> i & 1);
  }
  // Fixed-Huffman literal/length symbol.
  void lit(unsigned sym) {
    // The four ranges of deflate's fixed table: 'a' (97) becomes 0x91 in 8 bits, end of block
    // (256) seven zero bits, and 285 becomes 0xC5 in 8 bits.
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xC0 + sym - 280, 8);
  }
  void dist(unsigned sym) { code(sym, 5); }
  void stored(const std::string& data, bool final_block) {
    put(final_block, 1);
    put(0, 2);
    // The length fields start on a byte boundary. Flushing with no bits pending would insert a
    // stray zero byte, hence the test.
    if (count_) bit_flush();
    // The length must fit in 16 bits; 60000 is written as 0xEA60, followed by its complement
    // 0x159F. These 32 bits end on a byte boundary, so the data can be appended directly.
    put(static_cast<std::uint32_t>(data.size()), 16);
    put(~static_cast<std::uint32_t>(data.size()) & 0xFFFF, 16);
    bytes_ += data;
  }
  std::string done() {
    // Pads the last partial byte with zero bits. Nothing is pending afterwards, so a second call
    // returns the same bytes.
    if (count_) bit_flush();
    return bytes_;
  }

 private:
  void bit(unsigned b) {
    acc_ |= b << count_;
    if (++count_ == 8) bit_flush();
  }
  void bit_flush() {
    bytes_ += static_cast<char>(acc_);
    acc_ = 0;
    count_ = 0;
  }
  std::string bytes_;
  unsigned acc_ = 0, count_ = 0;
};

TEST(Inflater, Deflate64LengthCode285TakesSixteenExtraBits) {
  BitWriter w;
  w.put(1, 1);  // final, fixed Huffman
  w.put(1, 2);
  w.lit('a');
  // Plain deflate reads 285 as length 258 with no extra bits. Here the copy is 65538 bytes, which
  // with the literal before it makes the 65539 expected below.
  w.lit(285);
  w.put(65535, 16);  // length 3 + 65535
  w.dist(0);         // distance 1
  w.lit(256);
  auto out = inflate(Inflater::Format::Deflate64, w.done(), 3);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, std::string(65539, 'a'));
}

TEST(Inflater, Deflate64DistanceCodes30And31ReachPast32KiB) {
  // Long enough for a distance of 50000, yet within the 65535 bytes a stored block can hold.
  // Random bytes make a copy from the wrong distance visible.
  std::string history = sample("random", 60000);
  BitWriter w;
  w.stored(history, false);
  w.put(1, 1);
  w.put(1, 2);
  w.lit(285);
  w.put(97, 16);  // length 100
  w.dist(31);
  // Code 31 starts at distance 49153, so the 14 extra bits hold 847; code 30 below starts at 32769
  // and gets 231.
  w.put(50000 - 49153, 14);
  w.lit(284);
  w.put(31, 5);  // length 258
  w.dist(30);
  w.put(33000 - 32769, 14);
  w.lit(256);
  std::string expected = history;
  // The string grows with each append, so the source index moves along: 10000, 10001 and so on.
  for (int i = 0; i < 100; ++i) expected += expected[expected.size() - 50000];
  for (int i = 0; i < 258; ++i) expected += expected[expected.size() - 33000];
  std::string stream = w.done();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, stream.size()}) {
    auto out = inflate(Inflater::Format::Deflate64, stream, chunk);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, expected) << "chunk " << chunk;
  }
  auto plain = inflate(Inflater::Format::Deflate, stream, stream.size());
  ASSERT_FALSE(plain) << "plain deflate has no distance codes 30 and 31";
}

TEST(Inflater, RefusesDamagedStreams) {
  std::string good = deflate_raw(sample("mixed", 200000), 6, Z_DEFAULT_STRATEGY);
  BitWriter too_far;
  too_far.put(1, 1);
  too_far.put(1, 2);
  too_far.lit(257);
  // A match of length 3 at distance 1 as the very first symbol, when there is no output to copy
  // from.
  too_far.dist(0);
  BitWriter oversubscribed;  // dynamic block whose code-length code has three 1-bit codes
  oversubscribed.put(1, 1);
  oversubscribed.put(2, 2);
  // Zeros here are the smallest counts: 257 literal/length codes, 1 distance code and 4
  // code-length codes, so four 3-bit lengths follow. Three of them are 1, but only two 1-bit codes
  // can exist.
  oversubscribed.put(0, 5);
  oversubscribed.put(0, 5);
  oversubscribed.put(0, 4);
  for (int i = 0; i < 4; ++i) oversubscribed.put(i < 3 ? 1 : 0, 3);
  // The byte 0x07 sets the final bit and both type bits, giving type 3. The stored case repeats
  // length 5 where its complement 0xFFFA belongs, and needs an explicit size because it contains
  // NULs.
  struct Case {
    const char* what;
    std::string stream;
    const char* message;
  } cases[] = {
      {"empty", "", "invalid Zip archive: compressed data is truncated"},
      {"cut in half", good.substr(0, good.size() / 2), "invalid Zip archive: compressed data is truncated"},
      {"cut before the end", good.substr(0, good.size() - 1), "invalid Zip archive: compressed data is truncated"},
      {"block type 3", "\x07", "invalid Zip archive: deflate data error: bad block type"},
      {"stored length mismatch", std::string("\x01\x05\x00\x05\x00", 5),
       "invalid Zip archive: deflate data error: stored block length mismatch"},
      {"distance before the start", too_far.done(), "invalid Zip archive: deflate data error: distance too far back"},
      {"over-subscribed code", oversubscribed.done(), "invalid Zip archive: deflate data error: bad code lengths"},
  };
  for (const auto& c : cases) {
    // Fed byte by byte or in one piece, a damaged stream must give the same message, so detection
    // cannot depend on where the input is split.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
      auto out = inflate(Inflater::Format::Deflate64, c.stream, chunk);
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().message(), c.message) << c.what << ", chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace brimvale::zip::test
