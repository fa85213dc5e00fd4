// What the back end registers with the desktop shell before its event loop runs: the setup hook,
// the window-event hook, the command router and the exit hook. All are called on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "json/value.h"

namespace brimvale::shell {

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind;
  std::string label;
  // Close requests only: keep the window (the hook then usually hides it).
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// Routes one of the program's own commands (any name not starting with "plugin:") from the page of
// the window `label`. Returns false, without answering, for a name it does not know.
using CommandRouter = std::function<bool(std::string_view label, std::string_view command, json::Value args, Resolver)>;

struct Hooks {
  std::function<void()> setup;                     // once, after the windows exist
  std::function<void(WindowEvent&)> window_event;  // every event of every window
  CommandRouter commands;
  // Once, when the event loop has ended (the tray's Quit, the last window closed) and before the
  // windows are taken down: the back end finishes what must outlive the page. Answers and events
  // given meanwhile are queued for the main thread as usual.
  std::function<void()> exiting;
};

}  // namespace brimvale::shell
