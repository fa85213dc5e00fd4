// Start-up, the main window's life and the first-run question, through the real setup hook and
// window-event hook on the real shell.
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
      // Still there: the tray's "Open Brimvale" brings it back.
      EXPECT_TRUE(app->windows().exists("main"));
      on_tray_menu_from_main(kTrayOpen);
      EXPECT_TRUE(wait_until([&] { return gt::is_visible(*desktop, "main"); }));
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

TEST_F(WindowTest, TrayQuitEndsWithStatusZeroWhileHidden) {
  int status = run({"brimvale-launcher", "--minimized"}, [&] {
    on_tray_menu_from_main(kTrayQuit);
    EXPECT_TRUE(wait_until([&] { return !app->windows().exists("main"); }));
  });
  EXPECT_EQ(status, 0);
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
    std::thread([&] { shown = app->notifier().notify("Brimvale", "<b>Server</b> & \"maintenance\" <i>soon</i>"); })
        .join();
  });
  if (!shown && shown.error().find("org.freedesktop.Notifications") != std::string::npos)
    GTEST_SKIP() << "no notification service on this bus: " << shown.error();
  EXPECT_TRUE(shown.has_value()) << shown.error();
}

}  // namespace
}  // namespace brimvale::testing
