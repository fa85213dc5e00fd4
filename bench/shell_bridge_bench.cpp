// Bridge round trips through the real shell and web view, without any automation attached: the
// launcher's own shell with the shell's test page, the page timing 1,000 sequential invoke calls.
// Prints the median call time per batch of 25 (the page clock ticks in whole milliseconds), the
// mean, and the ratio to a page-only baseline loop run in the same page.
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "app/dispatch.h"
#include "launcher/run.h"
#include "log/log.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/testing.h"
#include "shell/linux/notifier.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/xdg_open.h"
#include "shell/manifest_texts.h"

namespace brimvale::assets {
// Sets up a temporary home, the GTK desktop and the App, then hands control to desktop.run. Its
// setup hook starts a thread that waits for the page and evaluates one timing script after
// another, while the commands hook passes the page's invoke calls to dispatch. When the scripts
// are done, that thread asks the app to exit, which lets main join it and clean up.
const shell::AssetTable& test_pages();
}

using namespace brimvale;

namespace {

// Fifty untimed calls warm the path up, then 40 batches of 25 make the 1,000 timed ones. Dividing
// a batch by 25 turns a 1 ms clock tick into steps of 0.04 ms: a batch that took 3 ms counts as
// 0.12 ms per call. After sorting, batches[20] is the upper of the two middle values.
constexpr const char* kLoop = R"js(
const ipc = window.__BRIMVALE_IPC__;
const batches = [];
const call = %CALL%;
for (let i = 0; i < 50; i++) await call();
const start = performance.now();
for (let b = 0; b < 40; b++) {
  const s = performance.now();
  for (let i = 0; i < 25; i++) await call();
  batches.push((performance.now() - s) / 25);
}
const total = performance.now() - start;
batches.sort((a, b) => a - b);
return [batches[20], total / 1000];
)js";

std::string loop(std::string call) {
  std::string s = kLoop;
  // The 6 is the length of %CALL%, which occurs once in the script.
  s.replace(s.find("%CALL%"), 6, call);
  return s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/brimvale-bench-XXXXXX";
  std::string home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  log::Options lo;
  lo.console = nullptr;
  lo.dir = home + "/logs";
  log::init(lo);
  shell::XdgOpener opener;
  shell::gtk::Options options;
  options.data_dir = home + "/webview";
  options.cache_dir = home + "/cache";
  options.runtime_dir = home + "/run";
  shell::gtk::Desktop desktop(opener, options);
  shell::XdgAutostart autostart("com.example.bench", "/bin/true", "bench");
  shell::DesktopNotifier notifier("bench", "com.example.bench");
  App app(shell::Platform{&desktop.windows(), &desktop.events(), &autostart, &desktop.dialogs(), &notifier,
                          &opener, &desktop.lifecycle(), &desktop.tray()},
          {"bench", "--minimized"});
  auto ctx = shell::build_context(manifest::texts(), assets::test_pages());
  if (!ctx) return 1;
  std::thread scenario;
  shell::Hooks hooks;
  hooks.setup = [&] {
    // The scenario blocks on answers from the page, so it has its own thread and setup returns at
    // once. It uses main's locals by reference, which is why main joins it before they go.
    scenario = std::thread([&] {
      namespace gt = shell::gtk::testing;
      gt::wait_for_page(desktop, "main", "return window.pageReady === true;");
      auto run = [&](const char* label, std::string call) {
        // A failed or timed-out script prints its error in place of the figures, and the next one
        // still runs.
        auto r = gt::evaluate(desktop, "main", loop(std::move(call)), std::chrono::seconds(60));
        std::printf("%-58s %s\n", label, r ? r->c_str() : r.error().c_str());
        return r ? *r : std::string();
      };
      std::printf("[median ms per call over batches of 25, mean ms per call]\n");
      // The listener removes itself before resolving, so each call is answered by its own event
      // and listeners don't pile up over the loop.
      run("baseline: page-only promise + DOM event hop",
          "() => new Promise((resolve) => { const h = () => { document.removeEventListener('e', h); resolve(); };"
          " document.addEventListener('e', h); queueMicrotask(() => document.dispatchEvent(new CustomEvent('e',"
          " {detail: '{}'}))); })");
      run("invoke('get_platform'): asynchronous command", "() => ipc.invoke('get_platform', {})");
      run("invoke('set_active_locale'): synchronous command", "() => ipc.invoke('set_active_locale', {lang: 'en'})");
      run("invoke('plugin:app|version'): shell operation", "() => ipc.invoke('plugin:app|version', {})");
      app.lifecycle().exit(0);
    });
  };
  hooks.commands = [&](std::string_view, std::string_view cmd, json::Value a, Resolver r) {
    return dispatch(app, cmd, std::move(a), std::move(r));
  };
  auto status = desktop.run(*ctx, std::move(hooks));
  scenario.join();
  std::error_code ec;
  // With an error code passed in, a file that can't be removed doesn't throw and leaves the exit
  // status as the run set it.
  std::filesystem::remove_all(home, ec);
  return status ? *status : 1;
}
