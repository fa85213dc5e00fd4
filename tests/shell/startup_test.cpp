// Start-up, the main window's life and the first-run question, through the real setup hook and
// window-event hook on the real shell.
#include <httplib.h>

#include <condition_variable>
#include <future>

#include "settings/settings.h"
#include "window_fixture.h"

namespace brimvale::testing {
namespace {

void write_settings(const TempHome& home, std::string_view json) {
  spit(home.launcher_dir() / "launcher_settings.json", json);
}

TEST_F(WindowTest, MinimizedStartKeepsTheWindowHiddenWhileThePageRuns) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page("return window.pageReady === true;")) << "the page loads while hidden";
    EXPECT_FALSE(gt::is_visible(*desktop, "main"));
    EXPECT_TRUE(wait_page("return document.visibilityState === 'hidden';")) << "the page knows it is not seen";
    EXPECT_FALSE(gt::dialog_open(*desktop)) << "a start at login never asks";
  });
  EXPECT_NE(log_text().find("startup: --minimized present, starting hidden in tray"), std::string::npos);
  EXPECT_FALSE(settings::read().first_run_prompted);
}

TEST_F(WindowTest, PlainStartShowsTheWindow) {
  write_settings(home, R"({"first_run_prompted": true})");
  run({"brimvale-launcher"}, [&] {
    EXPECT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); }));
    EXPECT_FALSE(gt::dialog_open(*desktop)) << "asked once only";
  });
}

TEST_F(WindowTest, ShowMainWindowFromAnotherThreadBringsItBack) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    show_main_window(*app);  // as the single-instance hand-over does, off the main thread
    EXPECT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); }));
  });
}

TEST_F(WindowTest, CloseWithCloseToTrayOnHidesAndKeepsRunning) {
  for (auto settings_text : {R"({"first_run_prompted": true})", "{ not json"}) {
    write_settings(home, settings_text);
    int status = run({"brimvale-launcher"}, [&] {
      ASSERT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); }));
      gt::request_close(*desktop, "main");
      EXPECT_TRUE(wait_until([&] { return !gt::is_visible(*desktop, "main"); }));
      // The page hears of it, and can stop what nobody sees.
      EXPECT_TRUE(wait_page("return document.visibilityState === 'hidden';"));
      // Still there: the tray's "Open Brimvale" brings it back.
      EXPECT_TRUE(app->windows().exists("main"));
      on_tray_menu_from_main(kTrayOpen);
      EXPECT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); }));
      EXPECT_TRUE(wait_page("return document.visibilityState === 'visible';"));
    });
    EXPECT_EQ(status, 0) << settings_text;
  }
}

TEST_F(WindowTest, CloseWithCloseToTrayOffEndsWithStatusZero) {
  write_settings(home, R"({"first_run_prompted": true, "close_to_tray": false})");
  std::atomic<bool> scenario_done{false};
  int status = run({"brimvale-launcher"}, [&] {
    ASSERT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); }));
    gt::request_close(*desktop, "main");
    EXPECT_TRUE(wait_until([&] { return !app->windows().exists("main"); }));
    scenario_done = true;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(scenario_done);
}

// A close right after the page turned close to tray off, while that change still waits for the
// disk, goes by the change: the launcher ends.
TEST_F(WindowTest, ACloseRightAfterTurningCloseToTrayOffFollowsTheChange) {
  write_settings(home, R"({"first_run_prompted": true})");
  std::atomic<bool> scenario_done{false};
  int status = run({"brimvale-launcher"}, [&] {
    ASSERT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); }));
    std::promise<void> holding, release;
    std::thread slow_disk([&] {  // a flush that waits, as one does behind an install's
      (void)settings::update([&](LauncherSettings&) {
        holding.set_value();
        release.get_future().wait();
      });
    });
    holding.get_future().wait();
    std::promise<Answer> answered;
    dispatch(*app, "set_close_to_tray", *json::parse(R"({"enabled":false})"),
             [&](Answer a) { answered.set_value(std::move(a)); });
    gt::request_close(*desktop, "main");
    release.set_value();
    slow_disk.join();
    EXPECT_TRUE(answered.get_future().get().has_value());
    EXPECT_TRUE(wait_until([&] { return !app->windows().exists("main"); })) << "the window was kept";
    scenario_done = true;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(scenario_done);
}

// A loopback site whose picture does not come until released: a page showing it keeps loading.
class HeldSite {
 public:
  HeldSite() {
    server_.Get("/held.png", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock l(mu_);
      ++requests_;
      cv_.notify_all();
      cv_.wait_for(l, 2 * kBackstop, [this] { return released_; });  // past every wait of the test
      res.set_content("", "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HeldSite() {
    release();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/held.png"; }
  bool wait_requests(int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kBackstop, [&] { return requests_ >= n; });
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool released_ = false;
  int port_ = 0;
  std::thread thread_;
};

// GTK takes a window's web view down after the window itself: nothing the view or its bridge
// still signals on the way may reach the window's freed record (run it in the ASan build).
TEST_F(WindowTest, AWindowClosedWhileItsPageLoadsGoesQuietly) {
  write_settings(home, R"({"first_run_prompted": true, "close_to_tray": false})");
  HeldSite site;
  auto second = context.windows.front();
  second.label = "toast";
  second.visible = true;
  context.windows.push_back(second);
  std::mutex held_mu;
  std::vector<Resolver> held;
  extra_commands = [&](std::string_view cmd, json::Value&, Resolver& r) {
    if (cmd != "test_hold") return false;
    std::lock_guard l(held_mu);
    held.push_back(std::move(r));
    return true;
  };
  int status = run(
      {"brimvale-launcher"},
      [&] {
        ASSERT_TRUE(site.wait_requests(2)) << "both windows are loading";
        // The closing page has a call in flight, a subscription, and keeps calling.
        auto r = gt::evaluate(*desktop, "toast",
                              "const ipc = window.__BRIMVALE_IPC__; ipc.invoke('test_hold', {}); "
                              "await ipc.invoke('plugin:event|listen', {event: 'tick', target: {kind: 'Any'}, "
                              "handler: ipc.transformCallback(() => {}, false)}); "
                              "setInterval(() => ipc.invoke('get_branch', {}).catch(() => {}), 1); return 0;");
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_TRUE(wait_until([&] {
          std::lock_guard l(held_mu);
          return !held.empty();
        }));
        EXPECT_EQ(gt::evaluate(*desktop, "toast", "return document.readyState;"), R"("interactive")")
            << "still loading";
        for (int i = 0; i < 20; ++i) app->emit("tick", Json(i));
        gt::signal_from_view_during_teardown(*desktop, "toast");
        gt::request_close(*desktop, "toast");
        ASSERT_TRUE(wait_until([&] { return !app->windows().exists("toast"); }));
        // What the closed page was still owed arrives after it is gone.
        for (int i = 0; i < 20; ++i) app->emit("tick", Json(i));
        {
          std::lock_guard l(held_mu);
          for (auto& h : held) h(Json("late"));
          held.clear();
        }
        site.release();
        EXPECT_TRUE(wait_page("return document.readyState === 'complete';")) << "the held pictures were answered";
        EXPECT_EQ(eval("return await window.__BRIMVALE_IPC__.invoke('get_platform', {});"), R"("macos-universal")")
            << "the other window lives on";
      },
      true, "loading.html?held=" + site.url());
  EXPECT_EQ(status, 0);
}

TEST_F(WindowTest, TrayQuitEndsWithStatusZeroWhileHidden) {
  int status = run({"brimvale-launcher", "--minimized"}, [&] {
    on_tray_menu_from_main(kTrayQuit);
    EXPECT_TRUE(wait_until([&] { return !app->windows().exists("main"); }));
  });
  EXPECT_EQ(status, 0);
}

// A change the page made just before the tray's Quit, still waiting for the disk when the event
// loop ends, is written before the process may end.
TEST_F(WindowTest, TrayQuitWritesAChangeStillOnItsWayToTheDisk) {
  std::promise<void> holding, release;
  std::thread slow_disk;
  on_exiting = [&] { release.set_value(); };  // the loop has ended: let the disk go on
  int status = run({"brimvale-launcher", "--minimized"}, [&] {
    slow_disk = std::thread([&] {  // after start-up, which writes the settings too
      (void)settings::update([&](LauncherSettings&) {
        holding.set_value();
        release.get_future().wait();
      });
    });
    holding.get_future().wait();
    dispatch(*app, "clear_push_notifications", *json::parse(R"({"id":9})"), [](Answer a) { EXPECT_TRUE(a); });
    on_tray_menu_from_main(kTrayQuit);
  });
  slow_disk.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(settings::read().cleared_push_floor_id, 9);
}

TEST_F(WindowTest, WithoutATrayHostStartUpGoesOnWithAWarning) {
  write_settings(home, R"({"first_run_prompted": true})");
  run({"brimvale-launcher"}, [&] { EXPECT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); })); });
  EXPECT_NE(log_text().find("[WARN] setup: failed to build tray: no system tray host is running"), std::string::npos);
}

TEST_F(WindowTest, FirstRunYesEnablesAutostartAndRecordsIt) {
  run({"brimvale-launcher"}, [&] {
    ASSERT_TRUE(wait_until([&] { return gt::dialog_open(*desktop); }));
    std::string title, text;
    gt::dialog_open(*desktop, &title, &text);
    EXPECT_EQ(title, "Brimvale Launcher");
    EXPECT_EQ(text, kFirstRunText);
    EXPECT_TRUE(gt::answer_dialog(*desktop, true));
    EXPECT_TRUE(wait_until([] { return settings::read().first_run_prompted; }));
  });
  auto s = settings::read();
  EXPECT_TRUE(s.first_run_prompted);
  EXPECT_TRUE(s.launch_at_login);
  EXPECT_TRUE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_NE(log_text().find("first-run: autostart enabled by user"), std::string::npos);
}

TEST_F(WindowTest, FirstRunNoRecordsOnlyThatItAsked) {
  run({"brimvale-launcher"}, [&] {
    ASSERT_TRUE(wait_until([&] { return gt::dialog_open(*desktop); }));
    EXPECT_TRUE(gt::answer_dialog(*desktop, false));
    EXPECT_TRUE(wait_until([] { return settings::read().first_run_prompted; }));
  });
  auto s = settings::read();
  EXPECT_TRUE(s.first_run_prompted);
  EXPECT_FALSE(s.launch_at_login);
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
}

}  // namespace
}  // namespace brimvale::testing

namespace brimvale::testing {
namespace {

TEST_F(WindowTest, NotificationsReachTheDesktopsNotificationService) {
  shell::Status shown;
  run({"brimvale-launcher", "--minimized"}, [&] {
    // From a worker thread, as the pollers send them; markup in the body is shown as text.
    std::thread([&] { shown = app->notifier().notify({"Brimvale", "<b>Server</b> & \"maintenance\" <i>soon</i>", {}, {}}); })
        .join();
  });
  if (!shown && shown.error().find("org.freedesktop.Notifications") != std::string::npos)
    GTEST_SKIP() << "no notification service on this bus: " << shown.error();
  EXPECT_TRUE(shown.has_value()) << shown.error();
}

}  // namespace
}  // namespace brimvale::testing
