// Install layout and the per-branch state file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "install/layout.h"
#include "install/state.h"
#include "install/text.h"
#include "temp_home.h"

namespace brimvale::install {
namespace {

using brimvale::testing::slurp;
using brimvale::testing::spit;

TEST(InstallLayout, PathsPerBranch) {
  brimvale::testing::TempHome home;
  const auto root = home.path() / ".local/share/Brimvale";
  EXPECT_EQ(game_dir(Branch::Prod), root / "Game");
  EXPECT_EQ(game_dir(Branch::PublicTest), root / "Game-public_test");
  EXPECT_EQ(game_dir(Branch::Dev), root / "Game-dev");
  EXPECT_EQ(launcher_state_path(Branch::Prod), root / "Launcher/state.json");
  EXPECT_EQ(launcher_state_path(Branch::PublicTest), root / "Launcher/state-public_test.json");
}

// The closing brace is left off so that each test can append more keys or a bad ending: adding }{}
// gives a complete object followed by a second one.
constexpr const char* kFourKeys =
    R"({"installed_version":"1.2","installed_platform":"macos-universal","installed_path":"/g","last_check_utc":"t")";

// An absent file_manifest and an explicit null both read as no manifest, and an unknown key such
// as extra is skipped with its array. A blank after the closing brace is accepted.
TEST(InstallState, ReadsWhatTheRecordAllows) {
  brimvale::testing::TempHome home;
  // A missing file is a successful read holding an empty optional, so callers check two things:
  // whether the read failed, and whether it found a record.
  EXPECT_EQ(read_state(Branch::Prod).value(), std::nullopt) << "no file: not installed";

  const InstalledState bare{"1.2", "macos-universal", "/g", "t", std::nullopt};
  for (std::string text : {std::string(kFourKeys) + "}", std::string(kFourKeys) + R"(,"file_manifest":null})",
                           std::string(kFourKeys) + R"(,"extra":[1,2]} )"}) {
    spit(launcher_state_path(Branch::Prod), text);
    auto r = read_state(Branch::Prod);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    EXPECT_EQ(**r, bare) << text;
  }
  spit(launcher_state_path(Branch::Prod), std::string(kFourKeys) + R"(,"file_manifest":[{"path":"a/b","size_bytes":7}]})");
  EXPECT_EQ(read_state(Branch::Prod).value()->file_manifest, (std::vector<FileEntry>{{"a/b", 7}}));
}

// Each text breaks a different rule: the top level is an object, the text is not empty, nothing
// follows the object, the required keys are there, a key does not repeat even with a valid value,
// and a size is not negative.
TEST(InstallState, DamagedFilesFailWithoutBeingTouched) {
  brimvale::testing::TempHome home;
  const auto path = launcher_state_path(Branch::Test);
  for (std::string text : {std::string("[]"), std::string(""), std::string(kFourKeys) + "}{}",
                           std::string(R"({"installed_version":"1"})"),
                           std::string(kFourKeys) + R"(,"installed_path":"/h"})",
                           std::string(kFourKeys) + R"(,"file_manifest":[{"path":"a","size_bytes":-1}]})"}) {
    spit(path, text);
    auto r = read_state(Branch::Test);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind, InstallError::Kind::Json) << text;
    EXPECT_TRUE(r.error().message().starts_with("invalid state JSON: ")) << r.error().message();
    EXPECT_NE(r.error().message().find(" at line "), std::string::npos);
    EXPECT_EQ(slurp(path), text);
  }
  // A byte that is not UTF-8 counts as an I/O error rather than a JSON one, even inside the value
  // of a key that would otherwise be ignored.
  spit(path, std::string(kFourKeys) + ",\"x\":\"\xff\"}");
  auto r = read_state(Branch::Test);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, InstallError::Kind::Io);
  EXPECT_TRUE(r.error().message().starts_with("I/O error: "));
}

TEST(InstallState, WritesThePrettyFormAndReplacesWhole) {
  brimvale::testing::TempHome home;
  ASSERT_TRUE(write_state(Branch::PublicTest, {"0.9", "macos-universal", "/old", "a", std::nullopt}).has_value());
  const InstalledState second{"1.0", "macos-universal", "/g", "2026-01-01T00:00:00Z", std::vector<FileEntry>{{"x", 3}}};
  ASSERT_TRUE(write_state(Branch::PublicTest, second).has_value());
  const auto path = launcher_state_path(Branch::PublicTest);
  // The comparison is byte for byte: two-space indent, keys in this order and no newline after the
  // last brace. Nothing of the first record may remain.
  EXPECT_EQ(slurp(path), R"({
  "installed_version": "1.0",
  "installed_platform": "macos-universal",
  "installed_path": "/g",
  "last_check_utc": "2026-01-01T00:00:00Z",
  "file_manifest": [
    {
      "path": "x",
      "size_bytes": 3
    }
  ]
})");
  EXPECT_EQ(read_state(Branch::PublicTest).value(), second);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(path.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"state-public_test.json"}) << "no temporary file left";

  ASSERT_TRUE(write_state(Branch::Prod, {"1", "p", "/g", "t", std::nullopt}).has_value());
  // A record without a manifest still writes the key, as null and in last place.
  EXPECT_NE(slurp(launcher_state_path(Branch::Prod)).find("\"file_manifest\": null\n}"), std::string::npos);
}

// The peak resident size of this process in KiB, and its reset to the current size.
std::size_t peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The label is six characters long; stoul skips the blanks after it and stops at the unit behind
  // the number.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  return 0;
}
// The temporary stream is flushed and closed at the end of the statement, so the reset is done
// before the caller's next reading.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The state file of a game of a hundred thousand files is written as it is serialised: writing it
// costs a small buffer, not a JSON value and a text the size of the file beside the record.
TEST(InstallState, AHundredThousandFilesAreWrittenAndReadInLittleMemory) {
  brimvale::testing::TempHome home;
  InstalledState state{"1.0", "macos-universal", "/g", "2026-01-01T00:00:00Z", std::vector<FileEntry>{}};
  reset_peak();
  const std::size_t before_build = peak_kib();
  // The files spread over 97 folders, about 1,031 in each: file 100 goes to region3 with size
  // 100,000. A whole path is about 65 bytes, more than the 45 allowed per file, so storing every
  // path in full would break the limit below.
  for (std::uint64_t i = 0; i < 100'000; ++i)
    state.file_manifest->push_back({"Brimvale.app/Contents/Resources/region" + std::to_string(i % 97) +
                                        "/textures/asset_" + std::to_string(i) + ".dat",
                                    i * 1000});
  // A folder's text is held once, not again for each of its files: 45 bytes a file at most.
  EXPECT_LT(peak_kib() - before_build, 100'000u * 45 / 1024) << "KiB for the record of 100,000 files";
  // Building the record may have peaked above its final size, so the peak is reset first; the
  // baseline then includes the record itself.
  reset_peak();
  const std::size_t before = peak_kib();
  ASSERT_TRUE(write_state(Branch::Prod, state).has_value());
  EXPECT_LT(peak_kib() - before, 2048u) << "KiB above the record while writing it";
  const std::size_t file_kib = std::filesystem::file_size(launcher_state_path(Branch::Prod)) / 1024;
  // The text is nearly four times the 2,048 KiB allowed while writing, so a writer that held it
  // whole would have failed the check above.
  EXPECT_GT(file_kib, 8'000u);
  // Read back, the manifest goes from the text straight into its compact form: the text and the
  // record, not a JSON value of every file beside them.
  reset_peak();
  const std::size_t before_read = peak_kib();
  auto read = read_state(Branch::Prod);
  EXPECT_LT(peak_kib() - before_read, file_kib + 16 * 1024) << "KiB above the record while reading it";
  EXPECT_EQ(read.value(), state);
}

// One replacement stands for the longest start of a valid sequence, or for a single byte that fits
// none. E2 82 could still have become a character, so it gives one; ED cannot be followed by A0,
// so ED, A0 and 80 give one each.
TEST(InstallText, LossyUtf8ReplacesEachMaximalBadPart) {
  // The literals are split before b because b is a hex digit and would otherwise be read as part
  // of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

}  // namespace
}  // namespace brimvale::install
