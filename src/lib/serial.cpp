/*
 * Runs posted tasks one at a time in posting order, holding a blocking-pool thread only while
 * there is work.
 */
#include "lib/serial.h"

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

void SerialQueue::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state->mu);
      if (state->tasks.empty()) {
        // Cleared under the same lock as the empty check, so the next post starts a new drain.
        state->draining = false;
        return;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
  }
}

}  // namespace brimvale
