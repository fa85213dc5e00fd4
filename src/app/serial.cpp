#include "app/serial.h"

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
  runtime_.spawn_blocking([state = state_] { drain(state); });
}

void SerialQueue::after_queued(std::function<void()> then) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->draining) {
      state_->tasks.push_back(std::move(then));
      return;
    }
  }
  then();
}

bool SerialQueue::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_until(lock, deadline, [&] { return !state_->draining; });
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state->mu);
      if (state->tasks.empty()) {
        state->draining = false;
        state->idle.notify_all();
        return;
      }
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
