// Runs tasks one at a time, in the order they were posted, on the runtime's blocking pool. No
// thread is held while nothing is queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/runtime.h"

namespace brimvale {

class SerialQueue {
 public:
  explicit SerialQueue(Runtime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task);

  // Calls `then` once every task posted before has run: at once, on the caller's thread, when
  // nothing is queued or running; else from the queue, in the place of a task. `then` must be
  // quick (it hands work on, it does not do it): the tasks behind it wait for it.
  void after_queued(std::function<void()> then);
  // The same, except that an idle queue leaves `then` to the caller (false) instead of calling it:
  // for a caller that decides under a lock of its own and runs `then` after releasing it.
  bool queue_behind(std::function<void()>& then);

  // Waits until nothing is queued or running, or until `deadline`; true when the queue is idle.
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

  // Waits until nothing is queued or running, for as long as the queue gets on: false once it has
  // made no progress for `stall`, counted from `from` or from its last progress, whichever is later.
  // A task's end is progress; so is whatever a task reports through progressed().
  bool wait_idle_while_progressing(std::chrono::steady_clock::time_point from,
                                   std::chrono::steady_clock::duration stall);
  void progressed();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable changed;  // idle, or progress made
    std::deque<std::function<void()>> tasks;
    bool draining = false;
    std::chrono::steady_clock::time_point last_progress{};
  };
  static void drain(const std::shared_ptr<State>& state);

  Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace brimvale
