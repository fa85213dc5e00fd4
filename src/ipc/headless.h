// In-process stand-ins for the desktop, for the headless command host and tests: windows are
// plain records, events and notifications are handed to callbacks, dialogs answer by rule.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform.h"

namespace brimvale::headless {

class Windows final : public shell::Windows {
 public:
  struct State {
    bool visible = false, minimized = false, focused = false;
    std::optional<std::int64_t> badge;
    double width = 0, height = 0, x = 0, y = 0;
    bool ignores_cursor = false;
  };
  // Where a badge goes besides the window's record (the host's protocol, or the desktop's bus).
  using BadgeSink = std::function<shell::Status(std::optional<std::int64_t> count)>;
  explicit Windows(BadgeSink badge_sink = {});  // window "main" exists, hidden
  bool exists(std::string_view label) override;
  void request(std::string_view label, shell::WindowRequest what) override;
  shell::Status set_badge(std::string_view label, std::optional<std::int64_t> count) override;
  std::optional<shell::Monitor> current_monitor(std::string_view label) override;
  std::optional<shell::Monitor> primary_monitor() override;
  void set_size(std::string_view label, double w, double h) override;
  void set_position(std::string_view label, double x, double y) override;
  void set_ignore_cursor_events(std::string_view label, bool ignore) override;
  std::optional<State> state(std::string_view label);

 private:
  BadgeSink badge_sink_;
  std::mutex mu_;
  std::map<std::string, State, std::less<>> windows_;
};

class Events final : public shell::Events {
 public:
  explicit Events(std::function<void(std::string_view, const std::string&)> sink) : sink_(std::move(sink)) {}
  void emit(std::string_view event, std::string payload_json) override { sink_(event, payload_json); }

 private:
  std::function<void(std::string_view, const std::string&)> sink_;
};

// Answers every question with a fixed answer on a thread of its own, as a real dialog answers
// later from the desktop's loop. The answers are waited for, never left running past their owner.
class Dialogs final : public shell::Dialogs {
 public:
  explicit Dialogs(bool answer) : answer_(answer) {}
  ~Dialogs() override { settle(); }
  void ask_yes_no(std::string title, std::string text, std::function<void(bool)> on_answer) override;
  // Returns once every answer given so far has run.
  void settle();

 private:
  bool answer_;
  std::mutex mu_;
  std::vector<std::thread> answering_;
};

class Notifier final : public shell::Notifier {
 public:
  using Sink = std::function<void(const shell::Notification&)>;
  explicit Notifier(Sink sink) : sink_(std::move(sink)) {}
  // Title and body only.
  explicit Notifier(std::function<void(std::string_view, std::string_view)> sink)
      : sink_([sink = std::move(sink)](const shell::Notification& n) { sink(n.title, n.body); }) {}
  shell::Status notify(const shell::Notification& n) override {
    sink_(n);
    return {};
  }

 private:
  Sink sink_;
};

class Lifecycle final : public shell::Lifecycle {
 public:
  explicit Lifecycle(std::function<void(int)> on_exit) : on_exit_(std::move(on_exit)) {}
  void exit(int status) override { on_exit_(status); }

 private:
  std::function<void(int)> on_exit_;
};

}  // namespace brimvale::headless
