/*
 * Runs posted tasks on detached threads that share one queue per pool. post adds a task and wakes
 * a worker, which runs it outside the lock; an empty function ends the worker that takes it.
 */
#include "lib/runtime.h"

#include <algorithm>

namespace brimvale {

ThreadPool::ThreadPool(std::size_t threads) : shared_(std::make_shared<Shared>()), threads_(threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    std::thread([s = shared_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(s->mu);
          s->cv.wait(lock, [&] { return !s->queue.empty(); });
          task = std::move(s->queue.front());
          s->queue.pop_front();
        }
        if (!task) return;  // stop marker
        task();
      }
    }).detach();
  }
}

ThreadPool::~ThreadPool() {
  std::lock_guard lock(shared_->mu);
  // One marker per worker goes behind the tasks already queued, so those are still taken first.
  for (std::size_t i = 0; i < threads_; ++i) shared_->queue.emplace_back();
  shared_->cv.notify_all();
}

void ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->queue.push_back(std::move(task));
  }
  shared_->cv.notify_one();
}

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime& Runtime::global() {
  // 2 cores give 4 workers, 32 give 16, and an unknown count (0) gives 4.
  static auto* rt = new Runtime(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16), 4);
  return *rt;
}

void Runtime::spawn_dedicated(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace brimvale
