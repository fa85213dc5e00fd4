// The real GTK shell in process, showing the test pages, with the real back end (dispatcher,
// setup hook, window-event hook) behind it. A scenario runs on a thread of its own while the event
// loop owns the main thread; the run ends when the scenario is done (or asks for an exit itself).
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "../core/temp_home.h"
#include "eventually.h"
#include "app/app.h"
#include "app/dispatch.h"
#include "app/main_window.h"
#include "launcher/run.h"
#include "launcher/tray.h"
#include "log/log.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/testing.h"
#include "shell/linux/notifier.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/xdg_open.h"
#include "shell/manifest_texts.h"

namespace brimvale::assets {
const shell::AssetTable& test_pages();
}

namespace brimvale::testing {

namespace gt = shell::gtk::testing;
using namespace std::chrono_literals;

// xdg-open stand-in on PATH: records each argument vector it was started with, one argument per
// line and a blank line after each call.
inline std::vector<std::string> opened_calls(const std::filesystem::path& file) {
  std::vector<std::string> calls;
  std::string text = slurp(file);
  for (std::size_t at = 0, end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2)
    calls.push_back(text.substr(at, end - at));
  std::ranges::sort(calls);
  return calls;
}
inline std::filesystem::path install_fake_xdg_open(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto tool = dir / "xdg-open";
  // One printf: one write, so that calls running side by side do not mix their lines.
  spit(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" '' >> \"$(dirname \"$0\")/opened\"\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  std::string path = dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);
  return dir / "opened";
}

class WindowTest : public ::testing::Test {
 protected:
  TempHome home;
  shell::XdgOpener opener;
  shell::XdgAutostart autostart{"com.example.windowtest", "/opt/brimvale/brimvale-launcher", "Brimvale Launcher"};
  shell::DesktopNotifier notifier{"Brimvale Launcher", "com.example.windowtest"};
  std::unique_ptr<shell::gtk::Desktop> desktop;
  std::optional<App> app;
  shell::Context context;
  std::mutex seen_mu;
  std::vector<std::string> seen;  // every command name that reached the router
  // Extra test commands: return true when handled.
  std::function<bool(std::string_view, json::Value&, Resolver&)> extra_commands;
  // Runs on the main thread once the event loop has ended, before the back end's last work.
  std::function<void()> on_exiting;
  // Runs on the main thread after the setup hook, with the scenario started, before the loop runs.
  std::function<void()> before_loop;

  void SetUp() override {
    log::Options o;
    o.console = nullptr;
    o.dir = home.path() / "logs";
    log::init(o);
    auto ctx = shell::build_context(manifest::texts(), assets::test_pages());
    ASSERT_TRUE(ctx.has_value()) << ctx.error();
    context = std::move(*ctx);
  }

  // The log file's text so far.
  std::string log_text() { return slurp(home.path() / "logs" / "launcher.log"); }

  std::vector<std::string> commands_seen() {
    std::lock_guard l(seen_mu);
    return seen;
  }

  // Runs the shell until the scenario returns (then exits 0) or something asks for an exit.
  // `real_setup`: the launcher's own setup hook runs before the scenario starts.
  int run(std::vector<std::string> args, std::function<void()> scenario, bool real_setup = true,
          std::string start_page = "index.html") {
    shell::gtk::Options options;
    options.data_dir = home.path() / "webview-data";
    options.cache_dir = home.path() / "webview-cache";
    options.runtime_dir = home.path() / "run";
    app.reset();  // its background loops use the desktop until they stop
    desktop = std::make_unique<shell::gtk::Desktop>(opener, options);
    app.emplace(shell::Platform{&desktop->windows(), &desktop->events(), &autostart, &desktop->dialogs(),
                                &notifier, &opener, &desktop->lifecycle(), &desktop->tray()},
                std::move(args));
    for (auto& w : context.windows) {
      w.url = start_page;
      w.title = "Brimvale window test";  // apart from the launchers that the process tests start
    }
    std::thread scenario_thread;
    shell::Hooks hooks;
    hooks.setup = [&, real_setup] {
      if (real_setup) setup(*app);
      scenario_thread = std::thread([&] {
        scenario();
        app->lifecycle().exit(0);
      });
      if (before_loop) before_loop();
    };
    hooks.window_event = [this](shell::WindowEvent& e) { on_window_event(*app, e); };
    hooks.exiting = [this] {  // as the launcher's run() has it
      if (on_exiting) on_exiting();
      app->settle_sync_calls();
    };
    hooks.commands = [this](std::string_view, std::string_view cmd, json::Value a, Resolver r) {
      {
        std::lock_guard l(seen_mu);
        seen.emplace_back(cmd);
      }
      if (extra_commands && extra_commands(cmd, a, r)) return true;
      return dispatch(*app, cmd, std::move(a), std::move(r));
    };
    auto status = desktop->run(context, std::move(hooks));
    if (scenario_thread.joinable()) scenario_thread.join();
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error());
    return status ? *status : -1;
  }

  std::string eval(std::string body) {
    auto r = gt::evaluate(*desktop, "main", std::move(body));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : std::string("<error: ") + r.error() + ">";
  }

  // The tray's menu handler, run where the tray runs it: on the main thread.
  void on_tray_menu_from_main(std::string_view id) {
    gt::run_on_main(*desktop, [this, id] { on_tray_menu(*app, id); });
  }

  // The default limits leave room for a busy machine, where make test runs these beside every other
  // suite: a wait ends as soon as its condition holds.
  bool wait_page(std::string body, std::chrono::milliseconds t = kBackstop) {
    return gt::wait_for_page(*desktop, "main", std::move(body), t);
  }

  template <class F>
  static bool wait_until(F&& f, std::chrono::milliseconds t = kBackstop) {
    return eventually(std::forward<F>(f), t);
  }
};

}  // namespace brimvale::testing
