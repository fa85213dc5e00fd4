// Loops that run for as long as their owner, each on a thread of its own (the App's pollers), so
// that neither their pauses nor a long poll ever hold a runtime worker. The launcher's App lives
// until the process ends, which never waits for them. An owner that goes away earlier (only tests
// do) tells them to stop, wakes them from their pauses and waits for the step under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brimvale {

class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { stop(); }

  // The loop waits only through pause().
  void spawn(std::function<void(Background&)> loop) {
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, loop = std::move(loop)] { loop(*this); });
  }

  // Waits `d` unless the owner goes first; false once it is going.
  bool pause(std::chrono::milliseconds d) { return pause_until(std::chrono::steady_clock::now() + d); }
  bool pause_until(std::chrono::steady_clock::time_point t) {
    std::unique_lock lock(mu_);
    return !cv_.wait_until(lock, t, [this] { return stopping_; });
  }

  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace brimvale
