// Extraction alone, for bench/update.sh: extract_atomic of an archive into a game folder, timed.
// usage: update_extract [--no-flush] ARCHIVE GAME_FOLDER
// --no-flush skips getting the new tree onto the disk before the swap, to show what that costs.
#include <chrono>
#include <cstdio>
#include <string_view>

#include "update/extract.h"

int main(int argc, char** argv) {
  const bool flush = !(argc == 4 && std::string_view(argv[1]) == "--no-flush");
  if (argc != (flush ? 3 : 4)) {
    std::fprintf(stderr, "usage: update_extract [--no-flush] ARCHIVE GAME_FOLDER (run by bench/update.sh)\n");
    return 2;
  }
  auto steps = brimvale::update::zip_extract_steps();
  if (!flush)
    steps.watch = [](const std::filesystem::path&) -> std::expected<brimvale::update::ExtractSteps::Flush, std::error_code> {
      return [] { return std::error_code(); };
    };
  // No state file: the record is kept in memory.
  bool aside = false;
  brimvale::update::InstallRecord record{
      [&](brimvale::install::FileManifest) -> std::expected<void, std::string> { aside = true; return {}; },
      [&]() -> std::expected<void, std::string> { aside = false; return {}; },
      [&] { return aside; },
      [&] { aside = false; },
  };
  const auto start = std::chrono::steady_clock::now();
  auto r = brimvale::update::extract_atomic(argv[argc - 2], argv[argc - 1], record, steps);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}
