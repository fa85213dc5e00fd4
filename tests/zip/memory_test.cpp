// Memory an archive can make the reader take: streams that declare a 1 GiB window or dictionary are
// read in a child process whose address space may grow by a few MiB only, so any reservation sized
// by what the archive declares fails there; a PPMd model declared at 256 MiB, which must be reserved
// at the size the encoder used, may only cost what it fills.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "test_support.h"
#include "zip/zip.h"

namespace brimvale::zip::test {
namespace {

constexpr std::size_t kBudget = 32u << 20;

// A field of /proc/self/status in bytes.
std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field) && line[field.size()] == ':') return std::stoul(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// What reading the archive's first entry gives, "data: ..." or the error, in a child whose address
// space may grow by kBudget at most; or, with `limit_address_space` false, how far the child's peak
// resident memory grew, "grew: <MiB>".
std::string read_in_child(const fs::path& path, bool limit_address_space = true) {
  return in_child([&] {
    if (limit_address_space) {
      rlimit limit{status_bytes("VmSize") + kBudget, RLIM_INFINITY};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts from here
    const std::size_t resident = status_bytes("VmHWM");
    std::string outcome;
    auto archive = Archive::open(path);
    if (!archive) {
      outcome = archive.error().message();
    } else {
      std::string data;
      auto read = archive->read_entry(entries_of(*archive).at(0), [&](std::span<const std::byte> chunk) -> std::expected<void, Error> {
        data.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      });
      outcome = read ? "data: " + data : read.error().message();
    }
    if (!limit_address_space && outcome.starts_with("data: "))
      outcome = "grew: " + std::to_string((status_bytes("VmHWM") - resident) >> 20) + " MiB";
    return outcome;
  });
}

TEST(Memory, LargeDeclaredWindowsCostOnlyWhatTheEntryNeeds) {
  const std::string small = "data: a small entry behind a large window\n";
  struct Case {
    const char* archive;
    std::string outcome;
  } cases[] = {
      {"window-1g-zstd.zip", small},
      {"window-1g-lzma.zip", small},
      {"window-1g-xz.zip", small},
      // Declared 2 GiB large, the entry would really need its 1 GiB: past the ceiling.
      {"window-1g-zstd-huge-entry.zip", "unsupported Zip archive: Zstandard window is too large"},
      {"window-1g-lzma-huge-entry.zip", "unsupported Zip archive: LZMA dictionary is too large"},
      {"window-1g-xz-huge-entry.zip", "unsupported Zip archive: LZMA dictionary is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_in_child(fixture(c.archive)), c.outcome) << c.archive;
}

TEST(Memory, ALargePpmdModelCostsWhatItFills) {
  // The entry decodes (its CRC-32 checked) and the peak resident size grows by a few MiB only.
  const auto outcome = read_in_child(fixture("ppmd-model-256m.zip"), false);
  ASSERT_TRUE(outcome.starts_with("grew: ")) << outcome;
  EXPECT_LT(std::stoul(outcome.substr(6)), 16u) << outcome << " for a 636 KB entry";
}

// The budget is real: a reservation past it fails.
TEST(Memory, TheBudgetRefusesLargerReservations) {
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{status_bytes("VmSize") + kBudget, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    ::_exit(std::malloc(kBudget * 2) == nullptr ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reservation past the budget went through";
}

}  // namespace
}  // namespace brimvale::zip::test
