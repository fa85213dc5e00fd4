// The floor under the launcher's start-up and idle figures: the launcher's own desktop shell and
// web view with a one-line page (the shell's test page) and no back end. bench/shell.sh starts it
// the way it starts the launcher, so the launcher's figures read as a multiple of what any page in
// this web view costs on this machine.
//   shell_floor            shows the window at once
//   shell_floor --hidden   keeps it hidden (the idle figures)
// The window is named like the launcher's, so the bench finds it the same way.
#include <glib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "log/log.h"
#include "shell/gtk/desktop.h"
#include "shell/linux/xdg_open.h"
#include "shell/manifest_texts.h"

namespace brimvale::assets {
const shell::AssetTable& test_pages();
}

using namespace brimvale;

int main(int argc, char** argv) {
  shell::gtk::Desktop::prepare_process();
  g_set_prgname("brimvale-launcher-floor");
  const bool hidden = argc > 1 && std::strcmp(argv[1], "--hidden") == 0;
  const char* home_env = std::getenv("HOME");
  const std::filesystem::path home = home_env && *home_env ? home_env : "/tmp";
  log::Options lo;
  lo.console = nullptr;
  lo.dir = home / "floor-logs";
  log::init(lo);
  shell::XdgOpener opener;
  shell::gtk::Options options;
  options.data_dir = home / "floor/webview";
  options.cache_dir = home / "floor/cache";
  options.runtime_dir = home / "floor/run";
  shell::gtk::Desktop desktop(opener, options);
  auto ctx = shell::build_context(manifest::texts(), assets::test_pages());
  if (!ctx) return 1;
  shell::Hooks hooks;
  hooks.setup = [&] {
    if (!hidden) desktop.windows().request("main", shell::WindowRequest::Show);
  };
  hooks.commands = [](std::string_view, std::string_view, json::Value, Resolver) { return false; };
  auto status = desktop.run(*ctx, std::move(hooks));
  return status ? *status : 1;
}
