// The file manifest of an installed tree and the size check against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "install/file_manifest.h"
#include "temp_home.h"
#include "update/extract.h"

namespace brimvale::install {
namespace {

namespace fsys = std::filesystem;
using brimvale::testing::spit;

TEST(FileManifest, OrderLinksEmptyFoldersAndOddNames) {
  brimvale::testing::TempHome home;
  const auto g = home.path() / "Game";
  spit(g / "a.txt", "22");
  spit(g / "a/b", "333");
  spit(g / "Z", "");
  spit(g / "bad\xFFname", "4444");
  fsys::create_directories(g / "empty/deeper");
  fsys::create_symlink("a.txt", g / "link-to-file");
  fsys::create_directory_symlink("a", g / "link-to-dir");
  ::mkfifo((g / "fifo").c_str(), 0600);

  auto m = build_file_manifest(g);
  ASSERT_TRUE(m.has_value());
  const std::vector<FileEntry> want{{"Z", 0}, {"a.txt", 2}, {"a/b", 3}, {"bad\xEF\xBF\xBDname", 4}};
  EXPECT_EQ(*m, want);
}

// A tree deeper than PATH_MAX, as the extractor can write one: listed and checked like any other.
TEST(FileManifest, TreesDeeperThanPathMax) {
  brimvale::testing::TempHome home;
  const auto g = home.path() / "Game";
  fsys::create_directories(g);
  std::string deep;
  int dir = ::open(g.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; deep.size() <= PATH_MAX; ++i) {
    const std::string name = "level" + std::to_string(i) + std::string(40, 'x');
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
    deep += name + "/";
  }
  const int file = ::openat(dir, "bottom.dat", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "12345", 5), 5);
  ::close(file);
  ::close(dir);

  auto m = build_file_manifest(g);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(*m, (std::vector<FileEntry>{{deep + "bottom.dat", 5}}));
  EXPECT_TRUE(verify_against_manifest(g, *m).ok());
  auto check = verify_against_manifest(g, {{deep + "bottom.dat", 6}, {deep + "gone", 1}});
  EXPECT_EQ(check.missing, std::vector<std::string>{deep + "gone"});
  EXPECT_EQ(check.wrong_size, (std::vector<WrongSizeFile>{{deep + "bottom.dat", 6, 5}}));
}

// The manifest an install records comes from the unpack, not from a walk of the new tree: over
// real archives (every method, links on the way and in place of files, names that repeat or need
// converting, fifteen thousand files) it is the one the walk would give.
TEST(FileManifest, TakenFromTheUnpackItIsWhatTheWalkGives) {
  const auto unpack = update::zip_extract_steps().unpack;
  for (const char* name : {"all-methods.zip", "deep.zip", "many-15000.zip", "modes.zip", "name-inner-dotdot.zip",
                           "names-cp437.zip", "names-flagged-not-utf8.zip", "repeated-names.zip",
                           "symlink-chain-4.zip", "symlink-entry.zip", "symlink-then-file.zip",
                           "symlink-up-and-in.zip", "zip64-full.zip"}) {
    SCOPED_TRACE(name);
    brimvale::testing::TempHome home;
    const auto g = home.path() / "Game";
    fsys::create_directories(g);
    auto taken = unpack(fsys::path(ZIP_FIXTURES_DIR) / name, g);
    ASSERT_TRUE(taken.has_value()) << taken.error();
    auto walked = build_file_manifest(g);
    ASSERT_TRUE(walked.has_value()) << walked.error().message();
    EXPECT_FALSE(taken->empty());
    EXPECT_TRUE(*taken == *walked);
  }
}

// Files are held by folder, but ordered by the bytes of the whole path: a file of a folder can sort
// before or after the files of a folder inside it, and one path kept once, the last of its files.
TEST(FileManifest, RecordedFilesSortByTheirWholePath) {
  FileManifestRecorder recorder;
  for (const char* path : {"a/c", "a/b/c", "a/b.txt", "b", "a/b/c", "a.txt", "a/b0", "a/b/", "ab/c", "a/b/d/e"})
    recorder.written(path, std::string_view(path).size());
  recorder.written("a/c", 99);
  recorder.replaced("b");
  recorder.written("a/b/d/", 1);
  recorder.replaced("a/b/d/");
  const std::vector<FileEntry> want{{"a.txt", 5}, {"a/b.txt", 7}, {"a/b/", 4}, {"a/b/c", 5}, {"a/b/d/e", 7},
                                    {"a/b0", 4}, {"a/c", 99}, {"ab/c", 4}};
  EXPECT_EQ(recorder.take(), FileManifest(want));
}

TEST(FileManifest, MissingFolderIsAnError) {
  brimvale::testing::TempHome home;
  auto m = build_file_manifest(home.path() / "nowhere");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), std::errc::no_such_file_or_directory);
}

TEST(FileManifest, VerifyChecksKindAndSizeOnly) {
  brimvale::testing::TempHome home;
  const auto g = home.path() / "Game";
  spit(g / "ok", "same");
  spit(g / "short", "1");
  fsys::create_directories(g / "now-a-folder");
  spit(home.path() / "elsewhere", "1234");
  fsys::create_symlink(home.path() / "elsewhere", g / "linked");
  // A state file is outside input: entries that reach out of the folder name no file of it, even
  // where a file of the listed size stands there.
  const auto outside = (home.path() / "elsewhere").string();
  const std::vector<FileEntry> manifest{{"ok", 4},          {"gone", 1},         {"short", 10},
                                        {"now-a-folder", 0}, {"linked", 4},       {"/etc/passwd", 1},
                                        {"../elsewhere", 4}, {outside, 4}};
  auto check = verify_against_manifest(g, manifest);
  EXPECT_EQ(check.missing,
            (std::vector<std::string>{"gone", "now-a-folder", "/etc/passwd", "../elsewhere", outside}));
  EXPECT_EQ(check.wrong_size, (std::vector<WrongSizeFile>{{"short", 10, 1}}));
  EXPECT_TRUE(verify_against_manifest(g, {}).ok());

  // The quick form that stops at the first difference agrees, entry by entry and as a whole.
  for (const auto& entry : manifest) {
    SCOPED_TRACE(entry.path);
    EXPECT_EQ(matches_manifest(g, {entry}), verify_against_manifest(g, {entry}).ok());
  }
  EXPECT_FALSE(matches_manifest(g, manifest));
  EXPECT_TRUE(matches_manifest(g, {{"linked", 4}, {"ok", 4}}));
  EXPECT_FALSE(matches_manifest(home.path() / "absent", {}));
}

}  // namespace
}  // namespace brimvale::install
