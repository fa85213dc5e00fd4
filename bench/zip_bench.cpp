// Timing driver for bench/zip_bench.
//   zip_bench inflate DEFLATE64.zip DEFLATE.zip  decode speed: our deflate64 inflater, zlib, and
//                                                our inflater on zlib's own (deflate) input
//   zip_bench unpack ARCHIVE DEST RUNS           best wall time of unpack into an empty DEST
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zip/inflate.h"
#include "zip/zip.h"

namespace {

using brimvale::zip::Archive;
using brimvale::zip::Error;
using brimvale::zip::detail::Inflater;
using Clock = std::chrono::steady_clock;

// Holds the compressed bytes in memory, so that a timed decode never reads the disk.
struct Stream {
  std::string packed;
  std::uint64_t size;
};

// The raw compressed bytes of every entry with `method`.
std::vector<Stream> streams_of(const char* path, std::uint16_t method) {
  auto archive = Archive::open(path);
  if (!archive) {
    std::fprintf(stderr, "%s: %s\n", path, archive.error().message().c_str());
    std::exit(1);
  }
  int fd = ::open(path, O_RDONLY);
  std::vector<Stream> out;
  std::vector<brimvale::zip::Entry> entries;
  (void)archive->for_each_entry([&](std::size_t, brimvale::zip::Entry&& e) -> std::expected<void, brimvale::zip::Error> {
    entries.push_back(std::move(e));
    return {};
  });
  for (const auto& e : entries) {
    if (e.method != method) continue;
    unsigned char h[30];
    if (::pread(fd, h, 30, static_cast<off_t>(e.header_offset)) != 30) std::exit(1);
    // The data follows the 30-byte local header, the name and the extra field, whose little-endian
    // lengths sit at bytes 26 and 28. They come from this header because the central directory's
    // extra field may differ in length. A header at 100 with a 5-byte name and 28 extra bytes puts
    // the data at 163.
    std::uint64_t data = e.header_offset + 30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
    Stream s{std::string(e.compressed_size, '\0'), e.size};
    if (::pread(fd, s.packed.data(), s.packed.size(), static_cast<off_t>(data)) != static_cast<ssize_t>(s.packed.size()))
      std::exit(1);
    out.push_back(std::move(s));
  }
  ::close(fd);
  return out;
}

// Pulls the output piece by piece and keeps only its length. The source callback hands over the
// whole input on its first call and an empty span, meaning no more input, on later ones. The spans
// point into `s`, which must outlive the inflater.
std::uint64_t decode_ours(const Stream& s, Inflater::Format format) {
  bool given = false;
  Inflater inflater(format, [&]() -> std::expected<std::span<const std::byte>, Error> {
    if (given) return std::span<const std::byte>{};
    given = true;
    return std::as_bytes(std::span(s.packed));
  });
  std::uint64_t total = 0;
  for (;;) {
    auto piece = inflater.next();
    if (!piece) {
      std::fprintf(stderr, "decode failed: %s\n", piece.error().message().c_str());
      std::exit(1);
    }
    // An empty piece is the end of the output, not an error.
    if (piece->empty()) return total;
    total += piece->size();
  }
}

std::uint64_t decode_zlib(const Stream& s) {
  // Kept between calls, so allocating and zeroing it falls in the first decode only; calls must
  // therefore not overlap.
  static std::vector<unsigned char> out(256 * 1024);
  z_stream z{};
  // Negative window bits select raw deflate: a zip entry carries no zlib header or checksum
  // trailer.
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.packed.data()));
  z.avail_in = static_cast<uInt>(s.packed.size());
  std::uint64_t total = 0;
  int rc;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Each pass overwrites the buffer from its start, so only the count survives: 100,000 bytes
    // left free of 262,144 means 162,144 produced.
    total += out.size() - z.avail_out;
  } while (rc == Z_OK);
  inflateEnd(&z);
  // The loop also stops on corrupt input and on input that ends early, which zlib reports as
  // Z_BUF_ERROR.
  if (rc != Z_STREAM_END) std::exit(1);
  return total;
}

// Best throughput in MB/s over a few runs of decoding every stream.
double throughput(const std::vector<Stream>& streams, const std::function<std::uint64_t(const Stream&)>& decode) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    std::uint64_t total = 0;
    for (const auto& s : streams) total += decode(s);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // Counts decompressed bytes, so the rate does not depend on how well the data was packed:
    // 500,000,000 bytes in 0.25 s give 2000 MB/s.
    best = std::max(best, total / secs / 1e6);
  }
  return best;
}

int inflate_bench(const char* d64_path, const char* deflate_path) {
  // Zip method 9 is Deflate64 and 8 is Deflate; entries stored any other way are left out.
  auto d64 = streams_of(d64_path, 9);
  auto deflate = streams_of(deflate_path, 8);
  double ours64 = throughput(d64, [](const Stream& s) { return decode_ours(s, Inflater::Format::Deflate64); });
  double zlib = throughput(deflate, decode_zlib);
  double ours = throughput(deflate, [](const Stream& s) { return decode_ours(s, Inflater::Format::Deflate); });
  std::printf("deflate64, our inflater:          %8.1f MB/s (%zu entries)\n", ours64, d64.size());
  std::printf("deflate, zlib inflate:            %8.1f MB/s (%zu entries)\n", zlib, deflate.size());
  std::printf("deflate, our inflater:            %8.1f MB/s\n", ours);
  std::printf("ratio deflate64 ours / zlib:      %8.2f  (same data; higher is faster)\n", ours64 / zlib);
  std::printf("ratio ours / zlib on zlib input:  %8.2f\n", ours / zlib);
  return 0;
}

int unpack_bench(const char* archive, const char* dest, int runs) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    // Deletes DEST with everything in it before each run; the last run's files stay.
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    ::sync();
    // The clock starts after the sync, so that writing out what the removal and the previous run
    // left pending is not timed.
    auto start = Clock::now();
    auto result = brimvale::zip::unpack(archive, dest);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "unpack failed: %s\n", result.error().message().c_str());
      return 1;
    }
    best = std::min(best, secs);
  }
  std::printf("%.3f\n", best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "inflate") == 0) return inflate_bench(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "unpack") == 0) return unpack_bench(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: zip_bench inflate DEFLATE64.zip DEFLATE.zip | unpack ARCHIVE DEST RUNS\n");
  return 2;
}
