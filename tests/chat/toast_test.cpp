/*
 * Covers the toast popup from its size and place on the screen to the window calls it causes. The
 * placement tests check pure functions against tables. The popup tests run an App whose windows
 * are replaced by a recorder, and compare the exact order of calls after each operation. They rely
 * on state the App shares between calls, which exists once register_pending_toasts has run: it
 * holds the queue and lets a repeated show be told from a first one.
 */
#include <cmath>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

#include "app/app.h"
#include "ipc/headless.h"
#include "settings/settings.h"
#include "temp_home.h"
#include "toast/placement.h"
#include "toast/popup.h"

namespace brimvale::toast {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A side ends up between 1 and an upper limit, 368 for the width and 392 for the height. NaN and
// both infinities give the upper limit, while zero, negative and fractional values below 1 give 1.
TEST(ToastPlacement, SidesAreBounded) {
  struct Case {
    double in, width, height;
  };
  const Case cases[] = {{kNaN, 368, 392}, {kInf, 368, 392}, {-kInf, 368, 392}, {0, 1, 1},       {-5, 1, 1},
                        {0.5, 1, 1},      {500, 368, 392},  {344, 344, 344},   {120.5, 120.5, 120.5}};
  for (const auto& c : cases) {
    // The other side is a harmless 7, so each side is checked on its own.
    EXPECT_EQ(bounded_size(c.in, 7).width, c.width) << c.in;
    EXPECT_EQ(bounded_size(7, c.in).height, c.height) << c.in;
  }
}

// The corner is the monitor's origin plus its size, less the popup and a margin of 16 to the right
// and 56 below, both multiplied by the scale. For the retina row x is 2880 - 688 - 32 = 2160 and y
// is 1800 - 240 - 112 = 1448. A result left of or above the origin is moved to the origin: in the
// snug row 370 - 368 - 16 = -14 becomes 0.
TEST(ToastPlacement, BottomRightCornerNeverLeftOfOrAboveTheMonitor) {
  struct Case {
    shell::Monitor monitor;
    Size popup;
    Position at;
  };
  const Case cases[] = {
      {{"retina", 0, 0, 2880, 1800, 2.0}, {344, 120}, {2160, 1448}},
      {{"plain", 0, 0, 1920, 1080, 1.0}, {368, 392}, {1920 - 368 - 16, 1080 - 392 - 56}},
      {{"right of the first", 1920, -200, 1280, 1024, 1.0}, {100, 100}, {1920 + 1280 - 116, -200 + 1024 - 156}},
      // 1.25: halves round away from zero (16 * 1.25 = 20, 56 * 1.25 = 70, 101 * 1.25 = 126.25).
      {{"scaled", 0, 0, 2400, 1500, 1.25}, {101, 3}, {2400 - 126 - 20, 1500 - 4 - 70}},
      {{"half", 0, 0, 1000, 1000, 1.5}, {3, 1}, {1000 - 5 - 24, 1000 - 2 - 84}},
      // Wider or taller than the monitor: at its left or top edge, not off screen.
      {{"tiny", 100, 50, 300, 200, 1.0}, {368, 392}, {100, 50}},
      // Room for the popup but not for the margin: flush with the far edge, not past the origin.
      {{"snug", 0, 0, 370, 400, 1.0}, {368, 392}, {0, 0}},
      {{"huge scale", 0, 0, 4000, 4000, 1e12}, {1, 1}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(corner_position(c.monitor, c.popup), c.at) << c.monitor.name;
}

// Every window call, in order, as the toast popup's operations make them.
class RecordingWindows final : public shell::Windows {
 public:
  // Labels other than main and toast do not exist, whatever the flags say.
  bool exists(std::string_view label) override { return label == "main" ? has_main : label == "toast" && has_toast; }
  void request(std::string_view label, shell::WindowRequest what) override {
    // Indexed by the numeric value of the request, so the names must stay in the order in which
    // shell::WindowRequest declares its values.
    static constexpr const char* names[] = {"show", "hide", "unminimize", "focus"};
    calls.push_back(std::string(names[static_cast<int>(what)]) + " " + std::string(label));
  }
  shell::Status set_badge(std::string_view, std::optional<std::int64_t>) override { return {}; }
  // The query is logged as well, so the tests can see in which order the monitors were asked for.
  std::optional<shell::Monitor> current_monitor(std::string_view label) override {
    calls.push_back("monitor of " + std::string(label));
    return label == "main" ? main_monitor : toast_monitor;
  }
  std::optional<shell::Monitor> primary_monitor() override {
    calls.push_back("primary monitor");
    return primary;
  }
  void set_size(std::string_view label, double w, double h) override {
    calls.push_back(fmt::format("size {} {}x{}", label, w, h));
  }
  void set_position(std::string_view label, double x, double y) override {
    calls.push_back(fmt::format("position {} {},{}", label, x, y));
  }
  void set_ignore_cursor_events(std::string_view label, bool ignore) override {
    calls.push_back(fmt::format("{} {}", ignore ? "ignore cursor" : "take cursor", label));
  }

  // Tests flip these to take a window away. The monitors below can be emptied in the same way to
  // force the next fallback.
  bool has_main = true, has_toast = true;
  std::optional<shell::Monitor> main_monitor = shell::Monitor{"m", 0, 0, 2880, 1800, 2.0};
  std::optional<shell::Monitor> toast_monitor, primary;
  std::vector<std::string> calls;
};

class ToastPopup : public ::testing::Test {
 protected:
  // Hands over the log and leaves it empty, so an expectation sees just the calls made since the
  // previous one.
  std::vector<std::string> take_calls() { return std::exchange(windows.calls, {}); }

  testing::TempHome home;
  RecordingWindows windows;
  std::vector<std::pair<std::string, std::string>> events_seen;
  headless::Events events{[this](std::string_view e, const std::string& p) { events_seen.emplace_back(e, p); }};
  // App is given pointers to windows and events, so it is declared after them: members are
  // destroyed in reverse order, and App goes first.
  App app{shell::Platform{&windows, &events}, {"brimvale-launcher"}};
};

// A first show sizes, places, takes the cursor and shows, in that order. While the popup stays up,
// a new size causes just the sizing and placing, and hiding resets this.
TEST_F(ToastPopup, FirstShowSizesPlacesAndShowsThenOnlyChangesAreApplied) {
  app.register_pending_toasts();
  show_toast_window(app, 344, 120);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"size toast 344x120", "monitor of main", "position toast 2160,1448",
                                                    "take cursor toast", "show toast"}));
  show_toast_window(app, 344, 120);
  EXPECT_EQ(take_calls(), std::vector<std::string>{}) << "the same size again does nothing at all";
  // 500 is bounded to 392 before use. On the main monitor at scale 2 that gives y = 1800 - 784 -
  // 112 = 904.
  show_toast_window(app, 344, 500);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"size toast 344x392", "monitor of main", "position toast 2160,904"}));

  hide_and_disarm(app);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"hide toast", "ignore cursor toast"}));
  show_toast_window(app, 344, 392);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"size toast 344x392", "monitor of main", "position toast 2160,904",
                                                    "take cursor toast", "show toast"}))
      << "after a hide the same size is a first show again";
}

TEST_F(ToastPopup, MonitorFallsBackToThePopupsOwnThenThePrimaryOne) {
  app.register_pending_toasts();
  windows.main_monitor.reset();
  windows.primary = shell::Monitor{"p", 0, 0, 1000, 800, 1.0};
  // With neither window on a known monitor the primary one decides: x is 1000 - 100 - 16 = 884 and
  // y is 800 - 100 - 56 = 644.
  show_toast_window(app, 100, 100);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"size toast 100x100", "monitor of main", "monitor of toast",
                                                    "primary monitor", "position toast 884,644", "take cursor toast",
                                                    "show toast"}));
  // A missing main window is not asked for its monitor, so the list below starts with the popup's
  // own. The popup is already up from the first show, hence no show call either.
  windows.has_main = false;
  windows.primary.reset();
  show_toast_window(app, 200, 100);  // no monitor at all: sized, left where it was
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"size toast 200x100", "monitor of toast", "primary monitor"}));
}

TEST_F(ToastPopup, HideBeforeAnyShowDoesNotTouchTheCursorAndNoPopupMeansNothingButTheQueue) {
  app.register_pending_toasts();
  hide_and_disarm(app);
  EXPECT_EQ(take_calls(), std::vector<std::string>{"hide toast"});

  windows.has_toast = false;
  // The queue is filled directly, without any popup, to show that showing and hiding leave it
  // alone.
  app.pending_toasts()->state.queue = {{1, "a", "b", std::nullopt, 9}, {2, "c", "d", "news", std::nullopt}};
  show_toast_window(app, 100, 100);
  hide_and_disarm(app);
  EXPECT_EQ(take_calls(), std::vector<std::string>{});
  // Takes the queued toasts out in order, so the second call below finds nothing. A field without
  // a value is left out of the JSON.
  const auto queued = toast_window_ready(app);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(to_json(queued[0]).dump(), R"({"id":1,"title":"a","body":"b","peer_id":9})");
  EXPECT_EQ(to_json(queued[1]).dump(), R"({"id":2,"title":"c","body":"d","category":"news"})");
  EXPECT_TRUE(toast_window_ready(app).empty());
}

TEST_F(ToastPopup, WithoutTheSharedStateEveryShowIsAFirstShow) {
  EXPECT_TRUE(toast_window_ready(app).empty());
  show_toast_window(app, 100, 100);
  // Drops the calls of the first show, so the check below can only be met by the second one.
  take_calls();
  show_toast_window(app, 100, 100);
  EXPECT_EQ(take_calls().back(), "show toast");
}

TEST_F(ToastPopup, AClickedCardOpensTheMainWindowAndItsChat) {
  // Without a peer id the window is just brought up: no event is sent and nothing is stored.
  focus_main_from_toast(app, std::nullopt);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  EXPECT_TRUE(events_seen.empty());
  EXPECT_FALSE(settings::read().pending_chat_peer_id);

  focus_main_from_toast(app, -3);  // any id is stored; taking it back decides what it is worth
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  // The event carries no id, only null. The id itself travels through the settings, as the checks
  // below show.
  EXPECT_EQ(events_seen, (std::vector<std::pair<std::string, std::string>>{{"chat-notification-open", "null"}}));
  const auto s = settings::read();
  EXPECT_EQ(s.pending_chat_peer_id, -3);
  // The stored time is in seconds since the epoch and may differ from now by 5. A missing value
  // counts as 0 and fails the check.
  EXPECT_NEAR(static_cast<double>(s.pending_chat_peer_at.value_or(0)), static_cast<double>(std::time(nullptr)), 5);
}

}  // namespace
}  // namespace brimvale::toast
