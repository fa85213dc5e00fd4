// The floor under the launcher's start-up and idle figures: the launcher's own desktop shell and
// web view with a one-line page (the shell's test page) and no back end. bench/shell.sh starts it
// the way it starts the launcher, so the launcher's figures read as a multiple of what any page in
// this web view costs on this machine.
// Built a second time as module_floor: the launcher's own page document and stylesheet, with a
// one-line module script in place of the bundle. It is the least the page's document (which loads
// the bundle as a module script) can cost, so it tells the page's own start-up work from that of
// its form.
//   shell_floor            shows the window at once
//   shell_floor --hidden   keeps it hidden (the idle figures)
// The window is named like the launcher's, so the bench finds it the same way.
#include <brotli/encode.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "shell/gtk/desktop.h"
#include "shell/linux/xdg_open.h"
#include "shell/manifest_texts.h"

namespace brimvale::assets {
const shell::AssetTable& test_pages();
#ifdef MODULE_FLOOR
const shell::AssetTable& web();
#endif
}

using namespace brimvale;

namespace {

#ifdef MODULE_FLOOR
// The page's files with every script replaced by one line that shows one line.
const shell::AssetTable& page_with_one_line_module() {
  static const std::string_view module = "document.getElementById('root').textContent = 'Brimvale Launcher';\n";
  static std::vector<std::uint8_t> packed = [] {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(module.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, module.size(),
                               reinterpret_cast<const std::uint8_t*>(module.data()), &size, out.data())) {
      std::fprintf(stderr, "module_floor: could not pack the one-line module\n");
      std::exit(1);
    }
    out.resize(size);
    return out;
  }();
  static std::vector<shell::AssetEntry> entries = [] {
    std::vector<shell::AssetEntry> all(assets::web().entries().begin(), assets::web().entries().end());
    for (auto& e : all)
      if (e.key.ends_with(".js")) e = shell::AssetEntry{e.key, packed, module.size()};
    return all;
  }();
  static const shell::AssetTable table(entries);
  return table;
}
#endif

const shell::AssetTable& floor_pages() {
#ifdef MODULE_FLOOR
  return page_with_one_line_module();
#else
  return assets::test_pages();
#endif
}

}  // namespace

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
  auto ctx = shell::build_context(manifest::texts(), floor_pages());
  if (!ctx) return 1;
  shell::Hooks hooks;
  hooks.setup = [&] {
    if (!hidden) desktop.windows().request("main", shell::WindowRequest::Show);
  };
  hooks.commands = [](std::string_view, std::string_view, json::Value, Resolver) { return false; };
  auto status = desktop.run(*ctx, std::move(hooks));
  return status ? *status : 1;
}
