// Desktop notifications through libnotify (the freedesktop notification service on the session
// bus). Needs no window: the launcher and the headless host's desktop mode both use it.
#pragma once

#include <mutex>
#include <string>

#include "shell/platform.h"

namespace brimvale::shell {

class DesktopNotifier final : public Notifier {
 public:
  // `identifier`: the application's desktop entry is "<identifier>.desktop".
  DesktopNotifier(std::string app_name, std::string identifier);
  // The body goes out as markup, escaped, when the server reads markup in bodies, else as it is.
  // Clicks reach the notification's on_click through the thread that runs GLib's default main
  // context (the window's event loop).
  Status notify(const Notification& n) override;

 private:
  std::string app_name_;
  std::string identifier_;
  std::mutex mu_;  // libnotify's shared state is not made for concurrent callers
  bool ready_ = false;
};

// For a process without a window's event loop: serves GLib's default main context on a thread of
// its own, so that clicks on notifications arrive.
void serve_notification_events();

// The freedesktop sound name of every notification: the desktop's usual alert for a new message.
inline constexpr const char* kNotificationSound = "message-new-instant";

}  // namespace brimvale::shell
