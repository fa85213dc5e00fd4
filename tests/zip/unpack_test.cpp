// unpack: the tree it builds from real archives, and every way a hostile archive is refused
// without anything landing outside the destination.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "zip/zip.h"

namespace brimvale::zip::test {
namespace {

// Runs unpack on fixture archives in fresh temporary directories, then compares the tree,
// permission bits, callback events or error text with fixed expectations. Constructing an Unpacked
// does the whole run, so tests that use it only read its result, its error() text and the files
// below dest. The destination sits one level inside the temporary directory, so anything that
// escapes upwards shows up as a sibling of it. Tests that need options, an already opened archive
// or a child process call unpack directly. The last test feeds randomly damaged archives to a
// parallel and a single-worker unpack and requires both to agree.
struct Unpacked {
  TempDir tmp;
  // Initialised from tmp, so it has to stay declared after it.
  fs::path dest = tmp.path() / "dest";
  std::expected<void, Error> result;

  // The hook runs once dest exists but before unpacking, and gets the parent of dest, so a test
  // can plant files beside the destination.
  explicit Unpacked(const std::string& archive, const std::function<void(const fs::path&)>& before = {}) {
    fs::create_directory(dest);
    if (before) before(tmp.path());
    result = unpack(fixture(archive), dest);
  }
  // Reading error() of a successful std::expected is undefined, so success gets a text of its own
  // and this can be streamed in any assertion.
  std::string error() const { return result ? "(success)" : result.error().message(); }
};

// Uses lstat so that a link reports itself and not its target. The value still holds the file type
// bits, so callers mask it. If lstat fails, the expectation is recorded and the zeroed struct
// gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Each entry is also the stem of an archive under methods/, so a new name needs a fixture to
// match.
const char* const kMethods[] = {"stored", "deflate", "deflate64", "deflate64-fast", "bzip2",
                                "lzma",   "zstd",    "xz",        "ppmd"};

class MethodArchive : public testing::TestWithParam<const char*> {};

TEST_P(MethodArchive, UnpacksTheSourceTree) {
  Unpacked u(std::string("methods/") + GetParam() + ".zip");
  ASSERT_TRUE(u.result) << u.error();
  EXPECT_EQ(tree_of(u.dest), tree_of(fixture("src")));
}

INSTANTIATE_TEST_SUITE_P(Zip, MethodArchive, testing::ValuesIn(kMethods));

// Damaged data fails as an invalid archive under every decoder, whether the codec notices or
// only the CRC-32 does.
class DamagedEntry : public testing::TestWithParam<const char*> {};

// Only the kind is compared, because the message may come from the codec or from the checksum.
TEST_P(DamagedEntry, FailsAsInvalid) {
  for (const char* damage : {"-truncated.zip", "-corrupt.zip"}) {
    Unpacked u(std::string("damaged/") + GetParam() + damage);
    ASSERT_FALSE(u.result) << damage;
    EXPECT_EQ(u.result.error().kind, Error::Kind::Invalid) << damage << ": " << u.error();
  }
}

// Each name needs both a -truncated and a -corrupt archive under damaged/.
INSTANTIATE_TEST_SUITE_P(Zip, DamagedEntry,
                         testing::Values("stored", "deflate", "deflate64", "bzip2", "lzma", "zstd", "xz", "ppmd"));

TEST(Unpack, ZipSixtyFourArchives) {
  for (const char* name : {"zip64-infozip.zip", "zip64-full.zip"}) {
    Unpacked u(name);
    ASSERT_TRUE(u.result) << name << ": " << u.error();
    EXPECT_EQ(read_file(u.dest / "text.txt"), read_file(fixture("src/text.txt"))) << name;
    EXPECT_EQ(read_file(u.dest / "sub/dir/nested.txt"), "nested file\n") << name;
  }
}

// The message is matched in full, including the prefix that tells invalid, unsupported and
// unknown-method failures apart.
struct Refusal {
  const char* archive;
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the archive name instead
// of the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.archive; }

class RefusedArchive : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedArchive, FailsAndWritesNothingOutside) {
  // Taken before unpacking, so that a file already lying in /tmp from elsewhere is not blamed on
  // this archive.
  bool had_tmp_evil = fs::exists("/tmp/evil.txt");
  Unpacked u(GetParam().archive);
  ASSERT_FALSE(u.result);
  EXPECT_EQ(u.error(), GetParam().message);
  // No hook is passed here, so dest is the only entry the temporary directory may hold.
  for (const auto& entry : fs::directory_iterator(u.tmp.path()))
    EXPECT_EQ(entry.path().filename(), "dest") << "written outside the destination";
  if (!had_tmp_evil) {
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(Zip, RefusedArchive, testing::Values(
    Refusal{"name-dotdot.zip", "invalid Zip archive: Invalid file path"},
    Refusal{"name-absolute.zip", "invalid Zip archive: Invalid file path"},
    Refusal{"name-backslash.zip", "invalid Zip archive: Invalid file path"},
    Refusal{"symlink-chain-5.zip", "invalid Zip archive: Extraction followed a symlink too deep"},
    Refusal{"symlink-escape.zip", "invalid Zip archive: Invalid symlink target path"},
    Refusal{"symlink-escape-absolute.zip", "invalid Zip archive: Invalid symlink target path"},
    Refusal{"encrypted.zip", "unsupported Zip archive: encrypted entries are not supported"},
    Refusal{"bad-crc.zip", "invalid Zip archive: CRC-32 mismatch"},
    Refusal{"bad-crc-deflate.zip", "invalid Zip archive: CRC-32 mismatch"},
    Refusal{"larger-than-declared.zip", "invalid Zip archive: entry is larger than its declared size"},
    Refusal{"smaller-than-declared.zip", "invalid Zip archive: entry is smaller than its declared size"},
    Refusal{"truncated-entry.zip", "invalid Zip archive: compressed data is truncated"},
    Refusal{"truncated-archive.zip", "invalid Zip archive: end of central directory not found"},
    Refusal{"unknown-method.zip", "compression method not supported: 6"},
    Refusal{"overlap.zip", "invalid Zip archive: entries overlap"},
    Refusal{"local-name-mismatch.zip", "invalid Zip archive: local header name does not match"},
    Refusal{"later-entry-fails.zip", "invalid Zip archive: CRC-32 mismatch"},
    Refusal{"earliest-error-wins.zip", "invalid Zip archive: CRC-32 mismatch"}),
    [](const testing::TestParamInfo<Refusal>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique. The last four characters, ".zip", are cut and the rest is mapped, so
      // "name-dotdot.zip" becomes "name_dotdot". Archives that differ only in punctuation would
      // collide.
      std::string name = info.param.archive;
      name.resize(name.size() - 4);
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(Unpack, MissingArchiveIsAnIoError) {
  TempDir tmp;
  auto result = unpack(tmp.path() / "absent.zip", tmp.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Error::Kind::Io);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(result.error().message().rfind("i/o error: ", 0), 0u) << result.error().message();
}

// The directory is checked when the archive opens and read again while unpacking: an archive
// rewritten in between fails instead of unpacking entries that were never checked.
TEST(Unpack, ADirectoryChangedAfterTheOpenFails) {
  TempDir tmp;
  const fs::path copy = tmp.path() / "changed.zip";
  fs::copy_file(fixture("methods/stored.zip"), copy);
  // Opened while the file is still intact; the same Archive is handed to unpack after the rewrite
  // below.
  auto archive = Archive::open(copy);
  ASSERT_TRUE(archive) << archive.error().message();
  std::string bytes = read_file(copy);
  // An end of central directory record without a comment takes 22 bytes, so this keeps the
  // subtraction below from wrapping around.
  ASSERT_GE(bytes.size(), 22u);
  const std::string_view end = std::string_view(bytes).substr(bytes.size() - 22);
  ASSERT_EQ(end.substr(0, 4), std::string_view("PK\x05\x06", 4)) << "fixture has an archive comment";
  std::size_t directory = 0;
  // The directory offset is a little-endian 32-bit field at byte 16 of the record, so the loop
  // starts at its highest byte. Bytes 10 02 00 00 give 0x210.
  for (int i = 3; i >= 0; --i) directory = directory << 8 | static_cast<unsigned char>(end[16 + i]);
  bytes[directory + 4] ^= 0x01;  // "version made by": read by nothing, yet a different directory
  write_file(copy, bytes);
  fs::create_directory(tmp.path() / "dest");
  auto result = unpack(*archive, tmp.path() / "dest");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid Zip archive: central directory changed while it was read");
}

// Four links is the longest chain accepted; symlink-chain-5.zip in the refusal list covers the
// first length that fails.
TEST(Unpack, FollowsFourLinksInARowInsideTheDestination) {
  Unpacked u("symlink-chain-4.zip");
  ASSERT_TRUE(u.result) << u.error();
  EXPECT_EQ(read_file(u.dest / "real/file.txt"), "through links");
  EXPECT_TRUE(fs::is_symlink(u.dest / "l1"));
}

TEST(Unpack, FollowsALinkThatClimbsButStaysInside) {
  Unpacked u("symlink-up-and-in.zip");
  ASSERT_TRUE(u.result) << u.error();
  EXPECT_EQ(read_file(u.dest / "b/file.txt"), "in b");
}

TEST(Unpack, FileEntryReplacesALinkInsteadOfWritingThroughIt) {
  // The planted file lies outside dest, and its text would change if the entry were written
  // through a link leading to it.
  Unpacked u("symlink-then-file.zip", [](const fs::path& tmp) { write_file(tmp / "outside-target.txt", "keep"); });
  ASSERT_TRUE(u.result) << u.error();
  EXPECT_EQ(read_file(u.tmp.path() / "outside-target.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(u.dest / "victim"));
  EXPECT_EQ(read_file(u.dest / "victim"), "replaced the link");
}

TEST(Unpack, WalksTreesDeeperThanItsOpenFolders) {
  Unpacked u("deep.zip");
  ASSERT_TRUE(u.result) << u.error();
  fs::path d5 = u.dest, deep = u.dest;
  // Afterwards deep is d1/d2/.../d40 and d5 is d1/.../d5, so the reads below cover depths 40, 3, 5
  // and 40 again.
  for (int i = 1; i <= 40; ++i) {
    deep /= "d" + std::to_string(i);
    if (i <= 5) d5 /= "d" + std::to_string(i);
  }
  EXPECT_EQ(read_file(deep / "bottom.txt"), "bottom");
  EXPECT_EQ(read_file(u.dest / "d1/d2/d3/up.txt"), "up");
  EXPECT_EQ(read_file(d5 / "via-link.txt"), "via link");
  EXPECT_EQ(read_file(deep / "again.txt"), "again");
}

TEST(Unpack, SymlinkEntryBecomesALink) {
  Unpacked u("symlink-entry.zip");
  ASSERT_TRUE(u.result) << u.error();
  ASSERT_TRUE(fs::is_symlink(u.dest / "game"));
  // read_symlink returns the stored target text without resolving it, so this checks that the link
  // was written as it stands in the archive.
  EXPECT_EQ(fs::read_symlink(u.dest / "game"), "bin/game");
  EXPECT_EQ(mode_of(u.dest / "bin/game") & 07777, 0755u);
}

TEST(Unpack, AppliesOnlyTheRwxBitsOfFileEntries) {
  // The umask can be read only by setting it, so it is cleared and put back at once. It applies to
  // the whole process, so no file should be created between the two calls.
  mode_t mask = ::umask(0);
  ::umask(mask);
  Unpacked u("modes.zip");
  ASSERT_TRUE(u.result) << u.error();
  EXPECT_EQ(mode_of(u.dest / "locked/run.sh") & 07777, 0755u);
  EXPECT_EQ(mode_of(u.dest / "setuid") & 07777, 0755u) << "set-id bit kept";
  EXPECT_EQ(mode_of(u.dest / "readonly.txt") & 07777, 0444u);
  // This expectation follows the caller's umask: with 022, 0666 becomes 0644.
  EXPECT_EQ(mode_of(u.dest / "dos.txt") & 07777, 0666u & ~mask);
  // Only the owner bits are compared. The owner needs all three for run.sh to be created inside
  // and looked up again.
  EXPECT_EQ(mode_of(u.dest / "locked") & 0700, 0700u) << "folder entries get no bits from the archive";
}

TEST(Unpack, NormalisesNamesInsideTheDestination) {
  Unpacked u("name-inner-dotdot.zip");
  ASSERT_TRUE(u.result) << u.error();
  // The whole tree is compared, so a stray folder from the unnormalised name would fail too. The
  // extra parentheses keep the macro from splitting the initialiser at its commas.
  EXPECT_EQ(tree_of(u.dest), (std::map<std::string, std::string>{{"b/", ""}, {"b/c.txt", "inside"}}));
}

TEST(Unpack, DecodesUtf8AndCp437Names) {
  Unpacked utf8("names.zip");
  ASSERT_TRUE(utf8.result) << utf8.error();
  EXPECT_TRUE(fs::exists(utf8.dest / "\u00fcber.txt"));
  // CP437 without the UTF-8 flag, and the same bytes wrongly flagged as UTF-8: both become text.
  for (const char* archive : {"names-cp437.zip", "names-flagged-not-utf8.zip"}) {
    Unpacked cp437(archive);
    ASSERT_TRUE(cp437.result) << archive << ": " << cp437.error();
    EXPECT_EQ(tree_of(cp437.dest), (std::map<std::string, std::string>{{"caf\u00e9.txt", "cp437"}})) << archive;
  }
}

// Decoders with large windows share one memory budget: with a budget smaller than any of them,
// they take turns (each takes the whole of it) and every method still unpacks.
TEST(Unpack, WindowedDecodersTakeTurnsWithinTheMemoryBudget) {
  TempDir tmp;
  UnpackOptions options;
  options.decoder_memory = 1;
  auto result = unpack(fixture("all-methods.zip"), tmp.path(), options);
  ASSERT_TRUE(result) << result.error().message();
  // The archive holds the source tree once per method, each in a folder of that name, so one
  // expected tree serves them all.
  for (const char* method : {"lzma", "xz", "zstd", "ppmd", "deflate"})
    EXPECT_EQ(tree_of(tmp.path() / method), tree_of(fixture("src"))) << method;
}

// A write that fails on a worker (past the file size limit, here) stops the unpack with its error,
// named after its file, instead of hanging it or going unnoticed.
TEST(Unpack, AWriteThatFailsOnAWorkerStopsTheUnpack) {
  TempDir tmp;
  // The size limit and the signal setting apply to a whole process, and a lowered hard limit
  // cannot be raised again without privilege, so they must not reach the other tests.
  const std::string outcome = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Files may grow to 65536 bytes. Going past that raises SIGXFSZ, which kills the process by
    // default; with the signal ignored, the write fails with EFBIG instead, the "File too large"
    // expected below.
    rlimit limit{64 << 10, 64 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = unpack(fixture("all-methods.zip"), tmp.path());
    return result ? std::string("(success)") : result.error().message();
  });
  EXPECT_TRUE(outcome.starts_with("i/o error: ") && outcome.ends_with(": File too large")) << outcome;
}

// Files are decoded on several threads, but the last entry of a name decides what stands there,
// with its own permission bits, and the unpack tells, in entry order, what it wrote and replaced.
TEST(Unpack, RepeatedNamesEndAsTheirLastEntry) {
  TempDir tmp;
  std::vector<std::string> events;
  UnpackOptions options;
  // Both callbacks append to events without a lock, so this test relies on them not running at the
  // same time.
  options.files.written = [&](std::string_view path, std::uint64_t size) {
    events.push_back(std::string(path) + " " + std::to_string(size));
  };
  options.files.replaced = [&](std::string_view path) { events.push_back("replaced " + std::string(path)); };
  ASSERT_TRUE(unpack(fixture("repeated-names.zip"), tmp.path(), options));
  // tree_of shows a link as "-> target" and a folder as a key ending in a slash with an empty
  // value.
  EXPECT_EQ(tree_of(tmp.path()), (std::map<std::string, std::string>{{"becomes-link", "-> other.txt"},
                                                                     {"d/", ""},
                                                                     {"d/f.txt", "direct"},
                                                                     {"dup.txt", "the later copy"},
                                                                     {"link-then-file", "a file after the link"},
                                                                     {"other.txt", "other"},
                                                                     {"via", "-> d"}}));
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(tmp.path() / "dup.txt") & 0777, 0644u & ~mask) << "the first copy's 0755 does not stay";
  // Links produce no written event: becomes-link is reported with 12 bytes and then as replaced,
  // with nothing for the link that takes its place. Sizes are those of the content, so "the later
  // copy" gives 14.
  EXPECT_EQ(events, (std::vector<std::string>{"dup.txt 1000000", "other.txt 5", "replaced dup.txt", "dup.txt 14",
                                              "becomes-link 12", "replaced becomes-link", "replaced link-then-file",
                                              "link-then-file 21", "d/f.txt 16", "replaced d/f.txt", "d/f.txt 6"}));
}

// Thousands of damaged copies of a small archive holding every method: each one unpacks or fails
// with an error, the same one whether its files are decoded on one thread or on several, and
// nothing appears beside the destinations.
TEST(Unpack, MutatedArchivesFailCleanly) {
  const std::string original = read_file(fixture("small-methods.zip"));
  {
    // The undamaged archive has to unpack first, or the failures counted below would prove nothing
    // about the damage.
    Unpacked intact("small-methods.zip");
    ASSERT_TRUE(intact.result) << intact.error();
    EXPECT_EQ(tree_of(intact.dest).size(), 10u);
  }
  TempDir tmp;
  // The fixed seed and the plain modulo give the same mutants on every run, so the index printed
  // with a failure identifies one. Adding, removing or reordering a draw changes all mutants after
  // it.
  std::mt19937 rng(12345);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int failures = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bad = original;
    switch (i % 3) {
      case 0:
        // Flips one to four bytes. The mask is 1 to 255 and never 0, so each flip changes its
        // byte, though two flips may hit the same one.
        for (std::size_t k = 1 + pick(4); k-- > 0;) bad[pick(bad.size())] ^= static_cast<char>(1 + pick(255));
        break;
      case 1:
        // The new length is at most one less than the old, so something is always cut off, and it
        // can be 0, an empty file.
        bad.resize(pick(bad.size()));
        break;
      default: {  // a whole field: sizes, offsets, lengths and counts
        std::uint32_t values[] = {0, 0xFFFFFFFF, 0xFFFF, 0x7FFFFFFF, static_cast<std::uint32_t>(rng())};
        std::uint32_t v = values[pick(5)];
        // Leaves room for the widest write: in a 100-byte archive at is at most 95, and four bytes
        // end at index 98. The copy below takes two or four bytes of v.
        std::size_t at = pick(bad.size() - 4);
        std::memcpy(bad.data() + at, &v, 2 + 2 * pick(2));
      }
    }
    write_file(tmp.path() / "mutant.zip", bad);
    fs::path dest = tmp.path() / "dest", alone = tmp.path() / "alone";
    fs::create_directory(dest);
    fs::create_directory(alone);
    auto result = unpack(tmp.path() / "mutant.zip", dest);
    UnpackOptions sequential;
    sequential.workers = 1;
    auto one_thread = unpack(tmp.path() / "mutant.zip", alone, sequential);
    if (!result) {
      ++failures;
      EXPECT_FALSE(result.error().detail.empty()) << i;
      ASSERT_FALSE(one_thread) << i << ": " << result.error().message();
      // Workers may finish in any order, so equal messages require the reported error not to
      // depend on which thread fails first.
      EXPECT_EQ(result.error().message(), one_thread.error().message()) << i;
    } else {
      ASSERT_TRUE(one_thread) << i << ": " << one_thread.error().message();
      EXPECT_EQ(tree_of(dest), tree_of(alone)) << i;
    }
    // Folders without owner permissions would block the clean-up. The iterator enters a folder
    // only on its next increment, so the bits added in the body come in time. Links are skipped
    // because changing permissions would follow them to their target.
    for (const fs::path& tree : {dest, alone}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(tree, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory(ec) && !it->is_symlink(ec))
          fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      // Both trees must go, since the next round creates them anew and the check below expects
      // only mutant.zip to remain.
      fs::remove_all(tree);
    }
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      ASSERT_EQ(entry.path().filename(), "mutant.zip") << "mutant " << i << " wrote outside its destinations";
  }
  // Some mutants may still unpack, but if fewer than about two thirds failed, the mutations would
  // no longer be exercising the error paths much.
  EXPECT_GT(failures, 2000);
}

}  // namespace
}  // namespace brimvale::zip::test
