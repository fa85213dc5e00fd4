// Inside of the GTK shell, shared by its files. Everything here lives on the main thread unless a
// member says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "shell/gtk/desktop.h"

namespace brimvale::shell::gtk {

// The scheme and host under which the page is served. The host must never change: page storage
// is kept per scheme and host.
inline constexpr std::string_view kScheme = "brimvale";
inline constexpr std::string_view kAppOrigin = "brimvale://app";
// The isolated script world of the bridge's relay; the page's own scripts never see it.
inline constexpr const char* kBridgeWorld = "brimvale-bridge";
inline constexpr const char* kBridgeHandler = "brimvale";

// Runs `f` on the main thread: at once when called there, else posted to the event loop.
void on_main(std::function<void()> f);
// Always queued behind what was posted before, also on the main thread itself: what must reach
// the page in the order it was given (the answers) goes this way.
void post_main(std::function<void()> f);
bool on_main_thread();

// From its map until the toolkit first draws it, a top-level X window shows whatever lay beneath
// it (a dialog: the main window's dark page), for as long as the window's thread is busy elsewhere
// (starting the web process: seconds on a busy machine). Called before the window is realized,
// this has the X server paint it in its own style's background colour from the map.
void paint_x_window_from_its_map(GtkWidget* window);

struct WindowRecord {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string start_url;
  Desktop::Impl* owner = nullptr;
};

struct Subscription {
  std::int64_t id;
  std::string event;
  std::string label;       // window whose page subscribed
  std::int64_t handler;    // the page's callback number
  // For a state event: the last payload sent, and whether a newer one (equal to it) was held back
  // from the hidden window.
  std::optional<std::string> last_state{};
  bool state_held = false;
};

class GtkWindows;
class GtkEvents;
class GtkDialogs;
class GtkLifecycle;
class GtkTray;

struct Desktop::Impl : std::enable_shared_from_this<Desktop::Impl> {
  Impl(Opener& o, Options opts);
  ~Impl();

  Opener& opener;
  Options options;
  const Context* ctx = nullptr;
  Hooks hooks;

  GMainLoop* loop = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
  bool exiting = false;
  int exit_status = 0;

  // Window labels, readable from any thread.
  mutable std::mutex labels_mu;
  std::set<std::string, std::less<>> labels;

  std::vector<Subscription> subscriptions;
  std::int64_t next_subscription = 1;

  std::unique_ptr<GtkWindows> windows_api;
  std::unique_ptr<GtkEvents> events_api;
  std::unique_ptr<GtkDialogs> dialogs_api;
  std::unique_ptr<GtkLifecycle> lifecycle_api;
  std::unique_ptr<GtkTray> tray_api;

  // Posts `f` to the main thread; it is dropped if the shell is gone by then.
  void post(std::function<void(Impl&)> f);

  WindowRecord* find(std::string_view label);
  void create_window(const WindowConfig& config);
  void load_page_first_thing(const std::string& label);
  void request(std::string_view label, WindowRequest what);
  void quit(int status);
  void window_gone(const std::string& label);

  // The page bridge (bridge.cpp).
  void attach_bridge(WindowRecord& w, WebKitUserContentManager* ucm);
  // `state`: only the latest payload matters (Events::emit_state).
  void deliver_event(std::string_view event, const std::string& payload_json, bool state = false);
  // A window shown again gets the state events held back while it was hidden.
  void deliver_held_states(std::string_view label);
  void forget_subscriptions(std::string_view label);

  // The app scheme and navigation rules (webview.cpp).
  void setup_web_context();
  WebKitWebView* create_view(WindowRecord& w, WebKitUserContentManager* ucm);
};

// ---- platform interfaces ----

class GtkWindows final : public Windows {
 public:
  explicit GtkWindows(Desktop::Impl& d) : d_(d) {}
  bool exists(std::string_view label) override;
  void request(std::string_view label, WindowRequest what) override;
  Status set_badge(std::string_view label, std::optional<std::int64_t> count) override;
  std::optional<Monitor> current_monitor(std::string_view label) override;
  std::optional<Monitor> primary_monitor() override;
  void set_size(std::string_view label, double width, double height) override;
  void set_position(std::string_view label, double x, double y) override;
  void set_ignore_cursor_events(std::string_view label, bool ignore) override;

 private:
  Desktop::Impl& d_;
};

class GtkEvents final : public Events {
 public:
  explicit GtkEvents(Desktop::Impl& d) : d_(d) {}
  void emit(std::string_view event, std::string payload_json) override;
  void emit_state(std::string_view event, std::string payload_json) override;

 private:
  Desktop::Impl& d_;
};

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(Desktop::Impl& d) : d_(d) {}
  void ask_yes_no(std::string title, std::string text, std::function<void(bool)> on_answer) override;

 private:
  Desktop::Impl& d_;
};

class GtkLifecycle final : public Lifecycle {
 public:
  explicit GtkLifecycle(Desktop::Impl& d) : d_(d) {}
  void exit(int status) override;

 private:
  Desktop::Impl& d_;
};

class GtkTray final : public Tray {
 public:
  explicit GtkTray(Desktop::Impl& d);
  ~GtkTray() override;
  Status build(TraySpec spec) override;

 private:
  Desktop::Impl& d_;
  struct State;
  std::unique_ptr<State> state_;
};

// Monitor of a window in physical pixels, or none.
std::optional<Monitor> monitor_of(GtkWindow* window, Monitor* work_area = nullptr);
Monitor describe_monitor(GdkMonitor* m, Monitor* work_area = nullptr);

}  // namespace brimvale::shell::gtk
