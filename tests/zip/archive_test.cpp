// Archive: the central directory as entries, and read_entry streaming each method's data.
#include <cstdio>

#include "test_support.h"
#include "zip/directory.h"
#include "zip/zip.h"

namespace brimvale::zip::test {
namespace {

// Searches a new list on each call, which is why the match can be moved out. The first entry wins
// if a name occurs twice. A miss records a failure without ending the test, so callers still
// assert on the result before dereferencing it.
std::optional<Entry> find(const Archive& archive, const std::string& name) {
  for (auto& e : entries_of(archive))
    if (e.name == name) return std::move(e);
  ADD_FAILURE() << name << " not in archive";
  return std::nullopt;
}

// What the sink in read_all gathered; largest_chunk stays 0 if the sink is never called or gets
// only empty chunks.
struct Read {
  std::string data;
  std::size_t largest_chunk = 0;
};

// On failure only the error comes back and the bytes gathered so far are dropped; tests that care
// about partial delivery pass read_entry their own sink.
std::expected<Read, Error> read_all(const Archive& archive, const Entry& entry) {
  Read r;
  auto ok = archive.read_entry(entry, [&](std::span<const std::byte> chunk) -> std::expected<void, Error> {
    r.data.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    r.largest_chunk = std::max(r.largest_chunk, chunk.size());
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return r;
}

// Each method name is also the folder in all-methods.zip that holds its copies, so "lzma" and
// "text.txt" look up "lzma/text.txt".
const char* const kMethods[] = {"stored", "deflate", "deflate64", "bzip2", "lzma", "zstd", "xz", "ppmd"};
const char* const kFiles[] = {"text.txt", "random.bin", "far-repeats.bin", "zeros.bin", "empty.txt",
                              "sub/dir/nested.txt"};

class MethodEntries : public testing::TestWithParam<const char*> {};

// Every file under every method decodes to the source, in bounded chunks.
TEST_P(MethodEntries, DecodeToTheSourceInBoundedChunks) {
  auto archive = Archive::open(fixture("all-methods.zip"));
  ASSERT_TRUE(archive) << archive.error().message();
  for (const char* file : kFiles) {
    const auto e = find(*archive, std::string(GetParam()) + "/" + file);
    ASSERT_TRUE(e);
    auto read = read_all(*archive, *e);
    ASSERT_TRUE(read) << file << ": " << read.error().message();
    EXPECT_EQ(read->data, read_file(fixture(std::string("src/") + file))) << GetParam() << "/" << file;
    // The limit is 1 MiB, 1,048,576 bytes, so a larger entry has to arrive in several chunks.
    EXPECT_LE(read->largest_chunk, 1u << 20) << "entry not streamed";
  }
}

INSTANTIATE_TEST_SUITE_P(Zip, MethodEntries, testing::ValuesIn(kMethods));

TEST(Archive, ListsEntriesInCentralDirectoryOrderWithTheirKinds) {
  auto archive = Archive::open(fixture("symlink-entry.zip"));
  ASSERT_TRUE(archive) << archive.error().message();
  const auto entries = entries_of(*archive);
  // The archive's own count and the number of entries the walk delivers are checked separately,
  // and the second check also guards the indexing below.
  ASSERT_EQ(archive->size(), 2u);
  ASSERT_EQ(entries.size(), 2u);
  const Entry& bin = entries[0];
  const Entry& link = entries[1];
  EXPECT_EQ(bin.name, "bin/game");
  // Octal: 0100000 marks a regular file and 0755 is rwxr-xr-x, so the type bits must survive along
  // with the permissions.
  EXPECT_EQ(bin.unix_mode, 0100755u);
  EXPECT_FALSE(bin.is_symlink());
  EXPECT_EQ(link.name, "game");
  EXPECT_TRUE(link.is_symlink());

  auto methods = Archive::open(fixture("methods/stored.zip"));
  ASSERT_TRUE(methods);
  // The trailing slash is part of the stored name, so the lookup has to include it.
  const auto folder = find(*methods, "sub/dir/");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_folder());
}

TEST(Archive, ReadsZip64SizesAndOffsets) {
  auto archive = Archive::open(fixture("zip64-full.zip"));
  ASSERT_TRUE(archive) << archive.error().message();
  const auto entries = entries_of(*archive);
  ASSERT_EQ(entries.size(), 2u);
  const Entry& nested = entries[1];
  EXPECT_EQ(nested.size, 12u);
  // This is the second entry, so an offset of zero would mean that its real position was not
  // picked up.
  EXPECT_GT(nested.header_offset, 0u);
  auto read = read_all(*archive, nested);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->data, "nested file\n");
}

TEST(Archive, ReadsStreamedArchives) {
  struct Case {
    const char* archive;
    const char* entry;
    // Expected value of bit 3 alone, which in the Zip format says that sizes and CRC follow the
    // data in a descriptor. The check masks the other flags out, so they may have any value.
    std::uint16_t flags;
  } cases[] = {{"streamed-descriptor.zip", "text.txt", 0x0008}, {"streamed-infozip.zip", "-", 0}};
  for (const auto& c : cases) {
    auto archive = Archive::open(fixture(c.archive));
    ASSERT_TRUE(archive) << c.archive << ": " << archive.error().message();
    const auto e = find(*archive, c.entry);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->flags & 0x0008, c.flags) << c.archive;
    auto read = read_all(*archive, *e);
    ASSERT_TRUE(read) << c.archive << ": " << read.error().message();
    EXPECT_EQ(read->data, read_file(fixture("src/text.txt"))) << c.archive;
  }
}

// Central directories many times the size of the reader's buffer, so that records straddle its
// refills (one archive of each boundary kind puts a record across the end of the first fill on
// purpose): every entry keeps its own name, and its local header, found through its own offset,
// repeats that name.
TEST(Archive, ReadsDirectoriesMuchLargerThanItsBuffer) {
  // The buffer size is part of the fixture names, so changing kDirectoryBuffer calls for fixtures
  // built for the new size; otherwise fixture() reports them as missing.
  const std::string boundary = "dir-boundary-" + std::to_string(detail::kDirectoryBuffer);
  struct Case {
    std::string archive;
    std::size_t count;  // 0: a boundary layout, whose entries hold their own names
  } cases[] = {{"many-15000.zip", 15'000}, {"many-60000.zip", 60'000},       {"many-200000.zip", 200'000},
               {boundary + "-fixed.zip", 0}, {boundary + "-name.zip", 0}, {boundary + "-extra.zip", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto archive = Archive::open(fixture(c.archive));
    ASSERT_TRUE(archive) << archive.error().message();
    const auto entries = entries_of(*archive);
    if (c.count)
      ASSERT_EQ(entries.size(), c.count);
    else
      ASSERT_GT(entries.size(), 8000u);  // about three fills of the buffer
    // The index is also the number expected in the name, so the order of the walk is checked too.
    // Assertions that end the test keep one fault from being reported up to 200,000 times.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      auto read = read_all(*archive, e);
      ASSERT_TRUE(read) << e.name << ": " << read.error().message();
      if (c.count) {
        ASSERT_TRUE(e.name.starts_with("Brimvale.app/Contents/Resources/region")) << e.name;
        char tail[32];
        // Zero-padded to six digits: entry 42 must end in "/asset_000042.dat".
        std::snprintf(tail, sizeof tail, "/asset_%06zu.dat", i);
        ASSERT_TRUE(e.name.ends_with(tail)) << e.name;
        // Only each thousandth entry has content: entry 0 holds "0\n", entry 1000 holds "1000\n",
        // and entry 1001 is empty.
        ASSERT_EQ(read->data, i % 1000 == 0 ? std::to_string(i) + "\n" : "") << e.name;
      } else {
        // The content is the entry's own name, so a wrong offset that lands on another entry shows
        // up as a mismatch.
        ASSERT_EQ(read->data, e.name);
      }
    }
  }
}

TEST(Archive, SinkErrorStopsTheReadAndIsReturned) {
  auto archive = Archive::open(fixture("all-methods.zip"));
  ASSERT_TRUE(archive);
  const auto e = find(*archive, "deflate/zeros.bin");
  ASSERT_TRUE(e);
  int calls = 0;
  auto result = archive->read_entry(*e, [&](std::span<const std::byte>) -> std::expected<void, Error> {
    ++calls;
    return std::unexpected(Error{Error::Kind::Io, "disk full"});
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "i/o error: disk full");
  // One call proves that the reader does not offer the sink more data after it has refused a
  // chunk.
  EXPECT_EQ(calls, 1);
}

TEST(Archive, OversizedEntryNeverReachesTheSinkPastItsDeclaredSize) {
  auto archive = Archive::open(fixture("larger-than-declared.zip"));
  ASSERT_TRUE(archive);
  std::size_t received = 0;
  // The temporary list lives until the end of the full expression, so the entry stays valid
  // throughout the read; at() throws if the list is empty.
  auto result = archive->read_entry(entries_of(*archive).at(0), [&](std::span<const std::byte> chunk) -> std::expected<void, Error> {
    received += chunk.size();
    return {};
  });
  ASSERT_FALSE(result);
  // Bytes may arrive before the error is noticed, so the count is bounded by 100 rather than
  // required to be zero.
  EXPECT_LE(received, 100u);
}

TEST(Archive, RefusesWhatIsNotAZipArchive) {
  TempDir tmp;
  // Content is a std::string because the last case contains NUL bytes and needs its explicit
  // length of 22. That record declares one entry and a directory of 0x2e, or 46, bytes at offset
  // 0, which would end beyond the 22-byte file.
  struct Case {
    std::string content;
    const char* message;
  } cases[] = {
      {"", "invalid Zip archive: not a Zip archive (too short)"},
      {std::string(5000, 'x'), "invalid Zip archive: end of central directory not found"},
      // An end record that claims a central directory past itself.
      {std::string("PK\x05\x06\0\0\0\0\1\0\1\0\x2e\0\0\0\0\0\0\0\0\0", 22),
       "invalid Zip archive: central directory out of bounds"},
  };
  for (const auto& c : cases) {
    write_file(tmp.path() / "bad.zip", c.content);
    auto archive = Archive::open(tmp.path() / "bad.zip");
    ASSERT_FALSE(archive) << c.message;
    EXPECT_EQ(archive.error().message(), c.message);
  }
}

}  // namespace
}  // namespace brimvale::zip::test
