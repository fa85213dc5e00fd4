// brimvale-open: the game-start tool of the Linux launcher. It takes the argument vector of the
// macOS `open` tool as the launcher uses it,
//   brimvale-open [-W] <bundle> [--args <argument>...]
// and starts the bundle's executable with the arguments after "--args", in the bundle's folder.
// With -W the tool becomes the game (exec), so the game's exit status, or the signal that ended
// it, is the tool's own; without it the game is started and the tool ends at once.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "fs/os_error.h"
#include "launch/bundle.h"
#include "shell/linux/process.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "brimvale-open: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool wait = false;
  std::string bundle;
  std::vector<std::string> game_args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--args") {
      game_args.assign(argv + i + 1, argv + argc);
      break;
    }
    if (bundle.empty() && a == "-W") wait = true;
    else if (bundle.empty() && !a.starts_with("-")) bundle = a;
    else return fail("usage: brimvale-open [-W] <bundle> [--args <argument>...]");
  }
  if (bundle.empty()) return fail("usage: brimvale-open [-W] <bundle> [--args <argument>...]");

  auto found = brimvale::launch::bundle_executable(bundle);
  if (!found) return fail(found.error());
  std::error_code ec;
  const auto exe = std::filesystem::absolute(*found, ec);
  const auto folder = std::filesystem::absolute(bundle, ec).parent_path();
  if (ec) return fail(bundle + ": " + brimvale::fs::os_error_text(ec));
  if (::chdir(folder.c_str()) != 0) return fail(folder.string() + ": " + brimvale::fs::os_error_text(errno));

  std::vector<std::string> args{exe.string()};
  args.insert(args.end(), game_args.begin(), game_args.end());
  if (wait) return fail(exe.string() + ": " + brimvale::fs::os_error_text(brimvale::shell::exec_replace(exe, args)));
  auto child = brimvale::shell::spawn({args, false, std::nullopt});
  if (!child) return fail(exe.string() + ": " + brimvale::fs::os_error_text(child.error()));
  return 0;
}
