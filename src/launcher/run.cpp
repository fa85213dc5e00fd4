#include "launcher/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "app/app.h"
#include "app/dispatch.h"
#include "app/main_window.h"
#include "build_config.h"
#include "launcher/tray.h"
#include "log/log.h"
#include "selfupdate/updater.h"
#include "shell/gtk/desktop.h"
#include "shell/linux/desktop_entry.h"
#include "shell/linux/notifier.h"
#include "shell/linux/process.h"
#include "shell/linux/secret_service.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/xdg_open.h"
#include "shell/manifest_texts.h"

namespace brimvale {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kStartupFailure = 101;

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  // Pollers and command tasks are abandoned with the process: nothing runs on the way out.
  std::_Exit(status);
}

[[noreturn]] void fail_startup(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  finish(kStartupFailure);
}

std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallback_under_home;
}

std::string working_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// A second start's "show", held until window "main" and the back end are up: hand-overs are
// answered from the moment the guard is taken, however long this start-up takes.
class PendingShow {
 public:
  // From the hand-over thread.
  void request() {
    {
      std::lock_guard lock(mu_);
      if (!ready_) {
        wanted_ = true;
        return;
      }
    }
    show_main_window(*app_);
  }
  // Once, on the main thread, after the setup hook.
  void ready(App& app) {
    bool wanted;
    {
      std::lock_guard lock(mu_);
      app_ = &app;
      ready_ = true;
      wanted = std::exchange(wanted_, false);
    }
    if (wanted) show_main_window(app);
  }

 private:
  std::mutex mu_;
  App* app_ = nullptr;
  bool ready_ = false;
  bool wanted_ = false;
};

// The first start goes on (answering hand-overs at once); a later one hands over and ends here.
std::unique_ptr<shell::SingleInstance> guard_single_instance(const std::vector<std::string>& args,
                                                             PendingShow& pending) {
  auto si = shell::SingleInstance::create(std::string(build_config::identifier));
  if (!si) {
    std::fprintf(stderr, "single instance: %s; running unguarded\n", si.error().c_str());
    return nullptr;
  }
  auto outcome = (*si)->acquire({args, working_dir()});
  if (!outcome) {
    std::fprintf(stderr, "single instance: %s\n", outcome.error().c_str());
    finish(1);
  }
  if (*outcome == shell::SingleInstance::Outcome::HandedOver) finish(0);
  (*si)->serve([&pending](shell::HandOver) { pending.request(); });
  return std::move(*si);
}

// Builds the application context on a thread of its own with an 8 MiB stack.
shell::Context build_context_on_thread() {
  struct Job {
    std::optional<std::expected<shell::Context, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  auto body = +[](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->result = shell::build_context(manifest::texts(), assets::web());
    } catch (const std::exception& e) {
      j->result = std::unexpected(std::string(e.what()));
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_startup("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    fail_startup(fmt::format("the generated application context failed during creation: {}",
                             job.result ? job.result->error() : "no result"));
  return std::move(**job.result);
}

void install_desktop_entry_now(const shell::DesktopEntry& entry, const std::filesystem::path& path) {
  if (auto wrote = shell::install_desktop_entry(entry, path); !wrote)
    log::warn(log::target::root, "startup: failed to install the desktop entry: {}", wrote.error());
}

void install_desktop_entry_aside(shell::DesktopEntry entry, std::filesystem::path path) {
  try {
    std::thread([entry = std::move(entry), path = std::move(path)] { install_desktop_entry_now(entry, path); }).detach();
  } catch (const std::system_error&) {  // no thread to be had: write it here
    install_desktop_entry_now(entry, path);
  }
}

#ifdef BRIMVALE_TEST_SWITCHES
// Only in the test build: a start-up held in its set-up, as a slow one is (GTK, WebKit, a tray
// probe that takes its time), for exactly as long as the test wants. The set-up goes on once no
// process holds the named pipe open for writing any more: the test opens it before the start and
// closes it to let the start-up go on (or by ending). No writer at all: it goes on at once.
void hold_at_gate(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the open itself waits for no writer
  if (fd < 0) {
    log::warn(log::target::root, "startup: cannot open the set-up gate: {}", std::strerror(errno));
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char drained[64];
  for (ssize_t n; (n = ::read(fd, drained, sizeof drained)) > 0 || (n < 0 && errno == EINTR);) {}
  ::close(fd);
}
#endif

}  // namespace

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::string identifier(build_config::identifier);

  shell::gtk::Desktop::prepare_process();  // reads and sets the environment: before any thread
  // Plug-ins, in order: single instance first, then logging, shell-open, dialogs, the self-updater
  // (its endpoint and key are the manifest's), notifications, autostart.
  shell::reap_inherited_children();
  static PendingShow pending_show;  // the hand-over thread may use it until the process ends
  auto instance = guard_single_instance(args, pending_show);
  log::init();
  log::info(log::target::root, "startup: {} version={}", build_config::product_name, App::version());
  // The desktop entry that docks match the badge and notifications against, naming this executable.
  // Nothing in this process reads it, and writing it waits for the disk: a thread of its own
  // writes it while the window comes up (the path is taken here, before the toolkit may change
  // the environment).
  install_desktop_entry_aside({identifier, std::string(build_config::product_name), shell::current_executable()},
                              shell::desktop_entry_path(identifier));
  shell::XdgOpener opener;
  static shell::DesktopNotifier notifier(std::string(build_config::product_name), identifier);
  shell::gtk::Options options;
#ifdef BRIMVALE_TEST_SWITCHES
  // Only in the test build of the launcher: WebKitWebDriver may drive the window.
  options.automation = std::ranges::find(args, "--automation") != args.end();
#endif
  options.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / identifier / "webview";
  options.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / identifier / "webview";
  if (auto rt = shell::user_runtime_dir(identifier)) options.runtime_dir = *rt / identifier;
  else options.runtime_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / identifier / "runtime";
  shell::gtk::Desktop desktop(opener, options);
  selfupdate::LinuxSelfUpdater self_updater(selfupdate::process_config(manifest::texts().app, args));
  shell::XdgAutostart autostart(identifier, shell::current_executable(), std::string(build_config::product_name));

  static shell::SecretServiceStore secrets;
  static std::optional<App> app;  // lives as long as the process; never destroyed
  app.emplace(shell::Platform{&desktop.windows(), &desktop.events(), &autostart, &desktop.dialogs(),
                              &notifier, &opener, &desktop.lifecycle(), &desktop.tray(), &secrets,
                              &self_updater},
              args);

  // Hooks: setup, window events, then the command dispatcher.
  shell::Hooks hooks;
  hooks.setup = [] {
#ifdef BRIMVALE_TEST_SWITCHES
    if (const char* gate = std::getenv("BRIMVALE_TEST_SETUP_GATE")) hold_at_gate(gate);
#endif
    setup(*app);
    pending_show.ready(*app);
  };
  hooks.window_event = [](shell::WindowEvent& e) { on_window_event(*app, e); };
  hooks.commands = [](std::string_view, std::string_view cmd, json::Value a, Resolver resolve) {
    return dispatch(*app, cmd, std::move(a), std::move(resolve));
  };
  // The loop has ended (the tray's Quit, the last window closed): a change the page made is
  // written before the process ends, within a bound.
  hooks.exiting = [] { app->settle_sync_calls(); };

  shell::Context context = build_context_on_thread();
  auto status = desktop.run(context, std::move(hooks));
  if (!status) fail_startup(fmt::format("failed to run the application: {}", status.error()));
  finish(*status);
}

}  // namespace brimvale
