/*
 * Builds a one-at-a-time lane on a pool that runs tasks in parallel. The first task posted to an
 * idle queue schedules a drain; later ones only join the deque, and that drain takes them from the
 * front until none is left. The draining flag and the deque change only under the state's mutex,
 * so no task is left behind.
 */
#include "app/serial.h"

#include <algorithm>
#include <exception>

#include "log/log.h"

namespace brimvale {

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    state_->tasks.push_back(std::move(task));
    if (state_->draining) return;
    state_->draining = true;
  }
  // The drain shares ownership of the state, so it may outlive the queue object.
  runtime_.spawn_blocking([state = state_] { drain(state); });
}

void SerialQueue::after_queued(std::function<void()> then) {
  if (!queue_behind(then)) then();
}

// Test and push share one lock: the drain cannot go idle in between and strand `then`, which is
// moved from only on true.
bool SerialQueue::queue_behind(std::function<void()>& then) {
  std::lock_guard lock(state_->mu);
  if (!state_->draining) return false;
  state_->tasks.push_back(std::move(then));
  return true;
}

bool SerialQueue::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_until(lock, deadline, [&] { return !state_->draining; });
}

bool SerialQueue::wait_idle_while_progressing(std::chrono::steady_clock::time_point from,
                                              std::chrono::steady_clock::duration stall) {
  std::unique_lock lock(state_->mu);
  while (state_->draining) {
    // Worked out anew after each wake: `from` at 0 s, last progress at 7 s and a stall of 10 s
    // give 17 s.
    const auto give_up = std::max(from, state_->last_progress) + stall;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    state_->changed.wait_until(lock, give_up);
  }
  return true;
}

void SerialQueue::progressed() {
  std::lock_guard lock(state_->mu);
  state_->last_progress = std::chrono::steady_clock::now();
  state_->changed.notify_all();
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
  for (bool ran = false;; ran = true) {
    std::function<void()> task;
    {
      std::lock_guard lock(state->mu);
      // The first pass has finished no task, so it does not count as progress.
      if (ran) state->last_progress = std::chrono::steady_clock::now();
      if (state->tasks.empty()) {
        state->draining = false;
        state->changed.notify_all();
        return;
      }
      if (ran) state->changed.notify_all();
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    // A task that throws ends only itself: the queue stays marked as draining until it is empty,
    // so an escaped exception would leave every later task waiting for good.
    try {
      task();
    } catch (const std::exception& e) {
      log::warn(log::target::root, "serial queue: task failed: {}", e.what());
    } catch (...) {
      log::warn(log::target::root, "serial queue: task failed");
    }
  }
}

}  // namespace brimvale
