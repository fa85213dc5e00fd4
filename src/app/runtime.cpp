#include "app/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "log/log.h"

namespace brimvale {

namespace {

using log::target::root;

// One thread's mailbox: a task is handed straight to an idle thread, so a task never waits while a
// thread sleeps, and two posts never wake the same thread.
struct Mailbox {
  std::condition_variable cv;
  std::function<void()> task;
};

void run_task(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::warn(root, "runtime: task failed: {}", e.what());
  } catch (...) {
    log::warn(root, "runtime: task failed");
  }
  task = nullptr;  // its captures go now, outside the pool's lock
}

}  // namespace

struct ElasticPool::Shared {
  explicit Shared(PoolLimits l) : limits(l) {}
  const PoolLimits limits;
  mutable std::mutex mu;
  // Idle threads, the most recently idle last: work goes to the top, so the threads at the bottom
  // stay idle long enough to end and a trickle of work does not keep a burst's threads alive.
  std::vector<Mailbox*> idle;
  // Tasks waiting for a thread: for a moment while a new thread starts, or for long at the cap.
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;  // alive or being started
  std::size_t peak = 0;
  bool stopping = false;
  bool queueing_reported = false;
};

namespace {
PoolLimits normalized(PoolLimits l) {
  l.cap = std::max<std::size_t>(l.cap, 1);
  l.core = std::min(l.core, l.cap);
  return l;
}
}  // namespace

ElasticPool::ElasticPool(PoolLimits limits) : limits_(normalized(limits)), shared_(std::make_shared<Shared>(limits_)) {
  std::unique_lock lock(shared_->mu);
  for (std::size_t i = 0; i < limits_.core; ++i)
    if (!start_worker(shared_, lock)) break;
}

ElasticPool::~ElasticPool() {
  std::lock_guard lock(shared_->mu);
  shared_->stopping = true;
  for (Mailbox* m : shared_->idle) m->cv.notify_one();
}

// Counts the thread before it exists, so that concurrent posts never start more than the cap.
bool ElasticPool::start_worker(const std::shared_ptr<Shared>& s, std::unique_lock<std::mutex>& lock) {
  ++s->threads;
  s->peak = std::max(s->peak, s->threads);
  lock.unlock();
  bool started = true;
  try {
    std::thread(work, s).detach();
  } catch (const std::system_error& e) {
    log::warn(root, "runtime: could not start a thread: {}", e.what());
    started = false;
  }
  lock.lock();
  if (!started) --s->threads;  // the task stays queued for the next thread that comes free
  return started;
}

void ElasticPool::work(std::shared_ptr<Shared> s) {
  Mailbox box;
  std::unique_lock lock(s->mu);
  for (;;) {
    if (!box.task && !s->queue.empty()) {
      box.task = std::move(s->queue.front());
      s->queue.pop_front();
      if (s->queue.empty()) s->queueing_reported = false;
    }
    if (box.task) {
      lock.unlock();
      run_task(box.task);
      lock.lock();
      continue;
    }
    if (s->stopping) break;
    s->idle.push_back(&box);
    auto handed = [&] { return box.task != nullptr || s->stopping; };
    if (s->threads > s->limits.core) {
      if (!box.cv.wait_for(lock, s->limits.keep_alive, handed) && s->threads > s->limits.core) {
        std::erase(s->idle, &box);
        break;
      }
    } else {
      box.cv.wait(lock, handed);
    }
    std::erase(s->idle, &box);  // gone already when a task was handed over
  }
  --s->threads;
}

// A task goes to an idle thread, else to a new one that the posting thread starts itself: one
// thread start (tens of microseconds) and never a wait for other tasks, so the GTK thread may post.
void ElasticPool::post(std::function<void()> task) {
  std::unique_lock lock(shared_->mu);
  if (!shared_->idle.empty()) {
    Mailbox* m = shared_->idle.back();
    shared_->idle.pop_back();
    m->task = std::move(task);
    m->cv.notify_one();
    return;
  }
  shared_->queue.push_back(std::move(task));
  if (shared_->threads < limits_.cap) {
    start_worker(shared_, lock);
    return;
  }
  const bool report = !shared_->queueing_reported;
  shared_->queueing_reported = true;
  const std::size_t queued = shared_->queue.size();
  lock.unlock();
  if (report) log::warn(root, "runtime: all {} threads busy, queueing tasks (queued={})", limits_.cap, queued);
}

ElasticPool::Counts ElasticPool::counts() const {
  std::lock_guard lock(shared_->mu);
  return {shared_->threads, shared_->idle.size(), shared_->queue.size(), shared_->peak};
}

Runtime::Runtime(PoolLimits limits) : pool_(limits) {}

Runtime& Runtime::global() {
  static auto* rt = new Runtime();
  return *rt;
}

void Runtime::spawn_dedicated(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace brimvale
