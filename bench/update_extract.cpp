// Extraction alone, for bench/update.sh: extract_atomic of an archive into a game folder, timed.
// usage: update_extract ARCHIVE GAME_FOLDER
#include <chrono>
#include <cstdio>

#include "update/extract.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_extract ARCHIVE GAME_FOLDER (run by bench/update.sh)\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto r = brimvale::update::extract_atomic(argv[1], argv[2]);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}
