// Times settings::update (read, change, write with fsync, rename) against a plain write+rename of
// the same bytes without fsync, both under a temporary HOME, and reports the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "log/log.h"
#include "settings/settings.h"

// Runs n saves through settings::update, then n plain file replacements of the text those saves
// left behind, so both loops write the same sort of content. The environment is redirected before
// logging and settings are first used, which keeps both inside the temporary home.
int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  char tmpl[] = "/tmp/brimvale-bench-XXXXXX";
  std::filesystem::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  brimvale::log::Options quiet;
  quiet.console = nullptr;
  quiet.dir = home / "logs";
  brimvale::log::init(quiet);
  using clock = std::chrono::steady_clock;

  auto t0 = clock::now();
  for (int i = 0; i < n; ++i) {
    // The counter changes on each pass, so no update writes back an unchanged value. The first
    // failed save ends the run with 1.
    if (!brimvale::settings::update([](brimvale::LauncherSettings& s) { ++s.last_seen_push_id; })) return 1;
  }
  auto t1 = clock::now();
  std::string text = brimvale::settings::to_text(brimvale::settings::read());
  auto plain = home / "plain.json";
  for (int i = 0; i < n; ++i) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(plain.string() + ".tmp", std::ios::trunc) << text;
    std::filesystem::rename(plain.string() + ".tmp", plain);
  }
  auto t2 = clock::now();
  double upd = std::chrono::duration<double, std::milli>(t1 - t0).count();
  double base = std::chrono::duration<double, std::milli>(t2 - t1).count();
  std::printf("settings::update x%d: %.1f ms (%.3f ms each)\n", n, upd, upd / n);
  std::printf("plain write+rename x%d (no fsync): %.1f ms; ratio %.1f (the difference is the fsync that makes a save crash-safe)\n",
              n, base, upd / base);
  std::filesystem::remove_all(home);
}
