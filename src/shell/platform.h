// What the back end needs of the desktop it runs on. The core calls only these interfaces; the GTK
// shell (src/shell/gtk) implements them for a real desktop, the headless command host and the
// tests implement them in process. Every call may come from any thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/secret_store.h"

namespace brimvale::shell {

using Status = std::expected<void, std::string>;

// Close: takes the window down for good, as a close that no hook kept would (a close decided
// later than the user's request, when the preference it depends on is known).
enum class WindowRequest { Show, Hide, Unminimize, Focus, Close };

struct Monitor {
  std::string name;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale_factor = 1.0;
};

// Windows by label. Requests made off the main thread are posted to it; results are not reported
// (a failed request is simply not carried out).
class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual void request(std::string_view label, WindowRequest what) = 0;
  // The dock/task-bar badge of a window: a count, or none to remove it. Fails when the request
  // cannot be handed to the desktop.
  virtual Status set_badge(std::string_view label, std::optional<std::int64_t> count) = 0;
  virtual std::optional<Monitor> current_monitor(std::string_view label) = 0;
  // The desktop's primary monitor, none when it has no monitor at all.
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Size in logical pixels; position of the outer frame in physical pixels, as monitors give them.
  virtual void set_size(std::string_view label, double width, double height) = 0;
  virtual void set_position(std::string_view label, double x, double y) = 0;
  // On: clicks pass through the window to whatever lies below it.
  virtual void set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
};

// Events to the page: the payload is already serialized JSON.
class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // An event whose payload is the whole of some state, so that only the latest one matters. A
  // hidden window is sent it only when it differs from the last one that window got, and the
  // latest again when it is shown; a host without windows hands on every one.
  virtual void emit_state(std::string_view event, std::string payload_json) { emit(event, std::move(payload_json)); }
};

// Start at login (an XDG autostart entry on Linux) with exactly one argument, "--minimized".
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  // What stands there now, to be put back by restore() when a change must be undone: the entry's
  // text, or none when there is no entry.
  using Entry = std::optional<std::string>;
  virtual std::expected<Entry, std::string> snapshot() = 0;
  virtual Status restore(const Entry& entry) = 0;
};

// Message dialogs. The answer is delivered on a thread of the dialog's own, never the caller's;
// showing the dialog does not wait for it.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void ask_yes_no(std::string title, std::string text, std::function<void(bool accepted)> on_answer) = 0;
};

// One desktop notification. Title and body are plain text, shown as they are written.
struct Notification {
  std::string title;
  std::string body;
  // The desktop's category of the notification ("im.received" for a chat message); empty: none.
  std::string category;
  // Called when the player clicks the notification, on the desktop's event-loop thread; may be empty.
  std::function<void()> on_click;
};

// Desktop notifications, each with the system's default sound.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status notify(const Notification& n) = 0;
};

// Hands folders and links to the desktop's default handlers. Never through a shell string.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
  // Only http, https, mailto and tel links are accepted.
  virtual Status open_url(std::string_view url) = 0;
};

// Process life: ends the event loop and the process with the given status.
class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  virtual void exit(int status) = 0;
};

// The tray icon with its menu. Handlers run on the main thread. Where the tray host offers no click
// on the icon itself (AppIndicator), only the menu's events arrive.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  bool released = false;  // button state of a click: up
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  // Raw RGBA, 8 bits per channel, row by row.
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  bool template_image = false;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Main thread only. The icon stays for the life of the process.
  virtual Status build(TraySpec spec) = 0;
};

// A launcher release on offer, as the self-updater found it at its release endpoint.
struct LauncherRelease {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // RFC 3339 with its own offset, as published
  // What the download needs.
  std::string package_url;
  std::string signature;
};

// One self-updater for the configured release endpoint and public key.
class Updater {
 public:
  virtual ~Updater() = default;
  // None when the endpoint offers no release newer than the running launcher.
  virtual std::expected<std::optional<LauncherRelease>, std::string> check() = 0;
  // After every chunk received: its length, and the package length the server announced. The bytes
  // an earlier, interrupted attempt left staged come first, as one chunk, when the download resumes.
  using ChunkCallback = std::function<void(std::uint64_t chunk_bytes, std::optional<std::uint64_t> total)>;
  // Downloads the package (calling `downloaded` once it is complete), verifies its signature with
  // the public key and installs it in place of the running launcher. Nothing is replaced unless
  // the signature holds.
  virtual Status download_and_install(const LauncherRelease& release, const ChunkCallback& on_chunk,
                                      const std::function<void()>& downloaded) = 0;
  // Ends this process and starts the installed launcher with the original arguments. Returns only
  // when that could not be done, with the reason.
  virtual std::string restart() = 0;
};

class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  virtual std::expected<std::unique_ptr<Updater>, std::string> create() = 0;
};

// Everything together, as the shell hands it to the core. Pointers live for the whole process.
struct Platform {
  Windows* windows = nullptr;
  Events* events = nullptr;
  Autostart* autostart = nullptr;
  Dialogs* dialogs = nullptr;
  Notifier* notifier = nullptr;
  Opener* opener = nullptr;
  Lifecycle* lifecycle = nullptr;
  Tray* tray = nullptr;  // none: the host has no tray support at all
  SecretStore* secrets = nullptr;  // none: every secret-store call fails (never a fallback store)
  SelfUpdater* self_updater = nullptr;  // none: this host cannot update the launcher
};

}  // namespace brimvale::shell
