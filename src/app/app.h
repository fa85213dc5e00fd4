// The application handle: what every command, task and hook gets to reach the desktop (windows,
// events, dialogs, autostart, notifications, the opener), the process arguments, the shared state
// registered at set-up, and the runtime. One per process; it lives until the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/background.h"
#include "app/clock.h"
#include "app/pending_toasts.h"
#include "app/runtime.h"
#include "app/sync_calls.h"
#include "config/active_locale.h"
#include "config/version.h"
#include "shell/platform.h"

namespace brimvale {

class App {
 public:
  App(shell::Platform platform, std::vector<std::string> args, Runtime& runtime = Runtime::global())
      : platform_(platform), args_(std::move(args)), runtime_(runtime), sync_calls_(runtime) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops the background loops and waits for them (only tests end an application).
  ~App();

  shell::Windows& windows() { return *platform_.windows; }
  shell::Events& events() { return *platform_.events; }
  shell::Autostart& autostart() { return *platform_.autostart; }
  shell::Dialogs& dialogs() { return *platform_.dialogs; }
  shell::Notifier& notifier() { return *platform_.notifier; }
  shell::Opener& opener() { return *platform_.opener; }
  shell::Lifecycle& lifecycle() { return *platform_.lifecycle; }
  // Null when the desktop offers no tray.
  shell::Tray* tray() { return platform_.tray; }
  // The system keychain. A host without one gets a store whose every call fails.
  shell::SecretStore& secrets();
  // Null when this host cannot update the launcher.
  shell::SelfUpdater* self_updater() { return platform_.self_updater; }
  Runtime& runtime() { return runtime_; }
  // The page's synchronous calls: their lanes off the main thread and the order of their answers.
  SyncCalls& sync_calls() { return sync_calls_; }
  // At an orderly end of the process: waits for the synchronous calls already made to finish, so
  // that a change the page made is on the disk before the process ends, however long its write
  // takes. False (and a warning) once a settings write has been under way for
  // timing().settings_write_backstop, or the keychain lane has finished nothing for
  // kKeychainSettleBound.
  bool settle_sync_calls();
  static constexpr std::chrono::milliseconds kKeychainSettleBound{2'000};
  // The loops that live as long as the App: the pollers.
  Background& background() { return background_; }

  // The package version of the running launcher (a semantic version).
  static std::string_view version() { return config::app_version(); }

  // How often the back end's timed loops run. The headless host shortens them for tests; they are
  // set before the first command and read-only afterwards.
  struct Timing {
    // The game watcher's heartbeat (the game's end is seen when it happens, whatever this is).
    std::chrono::milliseconds game_watch_interval{30'000};
    // The pollers' clock and sleeps; none: the real clock.
    Clock* clock = nullptr;
    // The chat poller's pauses (between gate refusals; the back-off's first and longest wait) and
    // the time limit of every chat request, the long poll's included.
    std::chrono::milliseconds chat_gate_wait{5'000};
    std::chrono::milliseconds chat_first_backoff{1'000};
    std::chrono::milliseconds chat_max_backoff{30'000};
    std::chrono::milliseconds chat_request_limit{35'000};
    // How long the end of the process waits for one settings write under way: a backstop for a
    // disk that has stopped, far above the seconds that a flush takes beside a game's install.
    std::chrono::milliseconds settings_write_backstop{60'000};
  };
  Timing& timing() { return timing_; }

  // A loop that lives as long as the application (a poller), on a thread of its own. It sleeps
  // through sleep_until and returns once that answers false.
  void spawn_loop(std::function<void()> loop);
  // The loops' time: the clock of timing(), else the real one.
  Clock::TimePoint now() { return timing_.clock ? timing_.clock->now() : real_clock().now(); }
  // Sleeps until `t`; false, at once, when the application is going away.
  bool sleep_until(Clock::TimePoint t);
  bool sleep_for(std::chrono::milliseconds d) { return sleep_until(now() + d); }

  const std::vector<std::string>& args() const { return args_; }
  // Whether any argument, the program path included, is exactly this text.
  bool has_arg(std::string_view a) const;

  // Serializes the payload and hands it to the page.
  template <class J>
  void emit(std::string_view event, const J& payload) {
    platform_.events->emit(event, payload.dump());
  }

  // Shared state, registered once on the main thread before any task starts.
  void register_active_locale(std::string initial);
  config::ActiveLocale* active_locale_state() { return active_locale_.load(std::memory_order_acquire); }
  void register_pending_toasts();
  PendingToasts* pending_toasts() { return pending_toasts_.load(std::memory_order_acquire); }
  // Whether the toast popup has ever been shown; set once, never cleared. Main thread only.
  bool& toast_shown() { return toast_shown_; }

 private:
  shell::Platform platform_;
  std::vector<std::string> args_;
  Runtime& runtime_;
  SyncCalls sync_calls_;
  Timing timing_;
  std::atomic<config::ActiveLocale*> active_locale_{nullptr};
  std::unique_ptr<config::ActiveLocale> active_locale_owner_;
  std::atomic<PendingToasts*> pending_toasts_{nullptr};
  std::unique_ptr<PendingToasts> pending_toasts_owner_;
  bool toast_shown_ = false;
  // Last: stopped first, while everything its loops use is still there.
  Background background_;
};

// The language for server content: the page's choice, else the system's.
std::string active_locale(App& app);
void set_active_locale_value(App& app, std::string text);

}  // namespace brimvale
