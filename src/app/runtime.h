// The asynchronous runtime: where command bodies, extraction and pollers run, never on the GTK
// thread. Almost every body blocks (an HTTP exchange of up to 300 s, a chat long poll, the disk, a
// child process), so a fixed set of workers would let a few slow calls hold back every quick one.
// Tasks therefore run on an elastic pool: a small core of warm threads, one more thread whenever a
// task arrives and every thread is busy, up to a high cap; threads above the core end after a
// keep-alive without work, so an idle launcher returns to its core size. At the cap a task
// waits in a first-in, first-out queue for the next free thread; no task is ever dropped.
//
// Tasks still running when the process exits are abandoned with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace brimvale {

struct PoolLimits {
  std::size_t core = 4;                   // warm threads, never ended
  std::size_t cap = 512;                  // threads at most; beyond it tasks queue
  std::chrono::milliseconds keep_alive{10'000};  // idle time after which a thread above the core ends
};

class ElasticPool {
 public:
  explicit ElasticPool(PoolLimits limits);
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;
  // Threads are detached: they end once the queue is empty, after finishing what was posted.
  ~ElasticPool();

  // Never blocks on other tasks: the caller may be the GTK thread.
  void post(std::function<void()> task);

  struct Counts {
    std::size_t threads = 0;  // alive
    std::size_t idle = 0;     // waiting for work
    std::size_t queued = 0;   // posted, not yet taken by a thread
    std::size_t peak = 0;     // most threads alive at once
  };
  Counts counts() const;
  const PoolLimits& limits() const { return limits_; }

 private:
  struct Shared;
  static void work(std::shared_ptr<Shared> s);
  static bool start_worker(const std::shared_ptr<Shared>& s, std::unique_lock<std::mutex>& lock);

  PoolLimits limits_;
  std::shared_ptr<Shared> shared_;
};

class Runtime {
 public:
  explicit Runtime(PoolLimits limits = {});
  static Runtime& global();  // created on first use, never destroyed

  // A command body or other task; it may block on the network, the disk or a child process.
  void spawn(std::function<void()> task) { pool_.post(std::move(task)); }
  // Long file-system work (archive extraction). The same pool: a blocked task never holds a thread
  // that another task needs, so there is nothing to keep apart.
  void spawn_blocking(std::function<void()> task) { pool_.post(std::move(task)); }
  // A task that lives for the whole process (a poller) gets a thread of its own.
  void spawn_dedicated(std::function<void()> task);

  ElasticPool::Counts counts() const { return pool_.counts(); }

 private:
  ElasticPool pool_;
};

}  // namespace brimvale
