// The setup hook, the steps every host composes the application with, and the main window's first
// show (the parts of start-up without a desktop).
#include "app/app.h"
#include "chat/poller.h"
#include "config/config.h"
#include "launcher/compose.h"
#include "launcher/run.h"
#include "launcher/tray.h"
#include "log/log.h"
#include "playtime/playtime.h"
#include "push/poller.h"
#include "selfupdate/install.h"
#include "shell/linux/xdg_autostart.h"
#include "update/extract.h"

namespace brimvale {

namespace {
constexpr std::string_view kMain = "main";
}

void repair_interrupted_work(Runtime& runtime) {
  playtime::recover_at_startup();
  update::finish_interrupted_installs_at_startup(runtime);
  // A leftover .new (or .previous) is removed unless another process (one whose single-instance
  // guard could not run, or one on a shared home folder) holds the update lock and is updating now.
  const auto executable = shell::current_executable();
  if (executable.empty()) return;
  auto removed = selfupdate::remove_interrupted_update(executable);
  if (!removed) {
    log::warn(log::target::root, "startup: failed to remove what an interrupted launcher update left: {}",
              removed.error());
    return;
  }
  for (const auto& leftover : *removed)
    log::info(log::target::root, "startup: removed {} left by an interrupted launcher update", leftover.string());
}

void register_shared_state(App& app) {
  app.register_active_locale(config::detect_locale());
  app.register_pending_toasts();
}

void start_pollers(App& app) {
  push::spawn_push_poller(app);
  chat::spawn_chat_poller(app);
}

void setup(App& app) {
  using log::target::root;
  // Each step's failure is logged and the next one runs; the hook always succeeds.
  // 1. Repair an interrupted play session, what an interrupted install left and a launcher
  //    update that never took the executable's place.
  repair_interrupted_work(app.runtime());
  // 2. Shared state, before any task starts or the page can ask for it.
  register_shared_state(app);
  // 3. The tray.
  if (auto tray = build_tray(app); !tray) log::warn(root, "setup: failed to build tray: {}", tray.error());
  // 4. The main window.
  show_main_unless_autostart(app);
  // 5. Background pollers (push feed, then chat), each a detached task with its own handle.
  start_pollers(app);
  // 6. The first-run question.
  maybe_first_run_prompt(app);
}

void show_main_unless_autostart(App& app) {
  auto& w = app.windows();
  if (!w.exists(kMain)) return;
  if (app.has_arg("--minimized")) {
    log::info(log::target::root, "startup: --minimized present, starting hidden in tray");
    return;
  }
  w.request(kMain, shell::WindowRequest::Show);
}

}  // namespace brimvale
