// Slow calls against a service that never answers, then one quick command: how long the quick one
// waits to start, on the runtime's elastic pool and on the fixed pool it replaced (kept here as the
// baseline, as it was).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/runtime.h"
#include "net/http.h"
#include "silent_server.h"

using namespace brimvale;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The former runtime: a fixed number of workers over one queue.
class FixedPool {
 public:
  explicit FixedPool(std::size_t threads) : shared_(std::make_shared<Shared>()), threads_(threads) {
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
          if (!task) return;
          task();
        }
      }).detach();
    }
  }
  ~FixedPool() {
    std::lock_guard lock(shared_->mu);
    for (std::size_t i = 0; i < threads_; ++i) shared_->queue.emplace_back();
    shared_->cv.notify_all();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(shared_->mu);
      shared_->queue.push_back(std::move(task));
    }
    shared_->cv.notify_one();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
  };
  std::shared_ptr<Shared> shared_;
  std::size_t threads_;
};

struct Figures {
  double quick_wait_ms;
  double all_done_ms;
  std::size_t held;  // slow calls waiting on the server when the quick one was posted
};

// Starts `slow` calls, waits until `in_flight` of them are held by the server, then times one quick
// task from its post to its start.
template <class Pool>
Figures stall(Pool& pool, int slow, std::size_t in_flight, std::chrono::milliseconds hold) {
  testing::SilentServer silent;
  const std::string base = silent.base();
  std::atomic<int> left{slow};
  std::promise<void> all_done;
  for (int i = 0; i < slow; ++i)
    pool.post([&] {
      (void)net::fetch(net::get(base + "/api/launcher/manifest", hold));
      if (--left == 0) all_done.set_value();
    });
  const auto limit = Clock::now() + hold;
  while (silent.held() < in_flight && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  std::promise<Clock::time_point> started;
  const std::size_t held = silent.held();
  const auto posted = Clock::now();
  pool.post([&] { started.set_value(Clock::now()); });
  const auto quick = started.get_future().get();
  all_done.get_future().wait();
  const auto end = Clock::now();
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  return {ms(quick - posted), ms(end - posted), held};
}

}  // namespace

int main(int argc, char** argv) {
  const int slow = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const auto hold = std::chrono::milliseconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 500);
  const std::size_t old_workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);

  fmt::print("{} calls held by a silent server ({} ms time limit each), then one quick command\n", slow, hold.count());
  Figures old;
  {
    FixedPool pool(old_workers);
    old = stall(pool, slow, std::min<std::size_t>(slow, old_workers), hold);
  }
  fmt::print("fixed pool (before, {} workers): {} calls held; quick command waited {:.1f} ms; all done after {:.0f} ms\n",
             old_workers, old.held, old.quick_wait_ms, old.all_done_ms);

  PoolLimits limits;
  limits.keep_alive = 200ms;  // the shipped 10 s, shortened so the bench sees the threads end
  ElasticPool pool(limits);
  const auto now = stall(pool, slow, slow, hold);
  const auto peak = pool.counts().peak;
  const auto end = Clock::now() + 10s;
  while (pool.counts().threads > limits.core && Clock::now() < end) std::this_thread::sleep_for(10ms);
  fmt::print("elastic pool (now, core {}, cap {}): {} calls held; quick command waited {:.2f} ms; all done after {:.0f} ms; "
             "threads peak {}, {} after the keep-alive ({} ms)\n",
             limits.core, limits.cap, now.held, now.quick_wait_ms, now.all_done_ms, peak, pool.counts().threads,
             limits.keep_alive.count());
  fmt::print("quick command's wait, before / now: {:.0f}x\n", old.quick_wait_ms / std::max(now.quick_wait_ms, 0.001));
}
