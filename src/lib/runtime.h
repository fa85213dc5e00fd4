// The asynchronous runtime: a fixed pool of worker threads for command bodies and pollers, and a
// separate pool for long blocking file-system work (archive extraction), so that a big extraction
// never holds up a command. Never the GTK thread. Tasks still running when the process exits are
// abandoned with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brimvale {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Workers are detached: the pool is meant to live for the whole process.
  ~ThreadPool();

  void post(std::function<void()> task);
  std::size_t size() const { return threads_; }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
  };
  std::shared_ptr<Shared> shared_;
  std::size_t threads_;
};

class Runtime {
 public:
  // Worker and blocking pool sizes.
  Runtime(std::size_t workers, std::size_t blocking);
  static Runtime& global();  // created on first use, never destroyed

  void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }
  // A long-lived task (a poller) gets a thread of its own, so it never takes a worker away.
  void spawn_dedicated(std::function<void()> task);

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace brimvale
