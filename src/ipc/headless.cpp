/*
 * Window calls look a label up in one map under a mutex and change or copy its record; an unknown
 * label changes nothing and raises no error. The constructor adds the sole entry, "main", so after
 * a Close request later calls find no window. Questions are answered on threads that collect in a
 * list until settle() joins them.
 */
#include "ipc/headless.h"

#include <thread>

namespace brimvale::headless {

Windows::Windows(BadgeSink badge_sink) : badge_sink_(std::move(badge_sink)) { windows_.emplace("main", State{}); }

bool Windows::exists(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

void Windows::request(std::string_view label, shell::WindowRequest what) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto& w = it->second;
  switch (what) {
    case shell::WindowRequest::Show: w.visible = true; break;
    case shell::WindowRequest::Hide: w.visible = false; w.focused = false; break;
    case shell::WindowRequest::Unminimize: w.minimized = false; break;
    // A hidden window can't take focus: Focus before Show leaves focused false, so Show has to
    // come first.
    case shell::WindowRequest::Focus: w.focused = w.visible; break;
    case shell::WindowRequest::Close: windows_.erase(it); break;
  }
}

shell::Status Windows::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return {};
    it->second.badge = count;
  }
  // Called with the lock released, so a sink may call back into this object without deadlocking on
  // the non-recursive mutex.
  return badge_sink_ ? badge_sink_(count) : shell::Status{};
}

std::optional<shell::Monitor> Windows::current_monitor(std::string_view label) {
  if (!exists(label)) return std::nullopt;
  return primary_monitor();
}

std::optional<shell::Monitor> Windows::primary_monitor() { return shell::Monitor{"headless", 0, 0, 1920, 1080, 1.0}; }

void Windows::set_size(std::string_view label, double w, double h) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.width = w, it->second.height = h;
}

void Windows::set_position(std::string_view label, double x, double y) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.x = x, it->second.y = y;
}

void Windows::set_ignore_cursor_events(std::string_view label, bool ignore) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.ignores_cursor = ignore;
}

std::optional<Windows::State> Windows::state(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void Dialogs::ask_yes_no(std::string, std::string, std::function<void(bool)> on_answer) {
  std::lock_guard lock(mu_);
  // The thread holds its own copy of the answer and the callback, so it touches no member and
  // needs no lock.
  answering_.emplace_back([answer = answer_, cb = std::move(on_answer)] { cb(answer); });
}

void Dialogs::settle() {
  std::vector<std::thread> running;
  {
    // Joining happens outside the lock, since a callback that asks another question needs it; that
    // question's thread waits for the next settle().
    std::lock_guard lock(mu_);
    running.swap(answering_);
  }
  for (auto& t : running) t.join();
}

}  // namespace brimvale::headless
