// Runs tasks one at a time, in the order they were posted, on the runtime's blocking pool. No
// thread is held while nothing is queued.
#pragma once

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

 private:
  struct State {
    std::mutex mu;
    std::deque<std::function<void()>> tasks;
    bool draining = false;
  };
  static void drain(const std::shared_ptr<State>& state);

  Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace brimvale
