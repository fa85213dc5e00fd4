// The runtime under calls that wait: slow calls never hold back a quick one, and the threads they
// took end again once the work is gone.
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

#include "app/background.h"
#include "app/runtime.h"
#include "app/serial.h"
#include "core_fixture.h"
#include "eventually.h"
#include "silent_server.h"

namespace brimvale {
namespace {

using namespace std::chrono_literals;

std::size_t os_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

using testing::eventually;

// A gate that tasks wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(Runtime, AtTheCapTasksQueueInOrderAndNoneIsDropped) {
  ElasticPool pool({.core = 1, .cap = 3, .keep_alive = 50ms});
  // Two threads stay held, so the queued tasks all run on the third, one after another: the order
  // they finish in is the order they were taken from the queue.
  Gate held, first;
  std::mutex mu;
  std::vector<int> ran;
  for (int i = 0; i < 6; ++i)
    pool.post([&, i] {
      if (i < 2) held.wait();
      if (i == 2) first.wait();
      if (i == 3) throw std::runtime_error("a failing task ends only itself");
      std::lock_guard l(mu);
      ran.push_back(i);
    });
  ASSERT_TRUE(eventually([&] { return pool.counts().queued == 3; }));
  EXPECT_EQ(pool.counts().threads, 3u);
  first.release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return ran.size() == 3;
  }));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(ran, (std::vector<int>{2, 4, 5}));
  }
  held.release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return ran.size() == 5;
  }));
  EXPECT_EQ(pool.counts().peak, 3u);
  EXPECT_TRUE(eventually([&] { return pool.counts().threads == 1; }));
}

TEST(SerialQueue, ATaskThatThrowsEndsOnlyItself) {
  Runtime runtime({.core = 1, .cap = 4, .keep_alive = 50ms});
  SerialQueue queue(runtime);
  std::promise<std::vector<int>> done;
  auto ran = std::make_shared<std::vector<int>>();
  queue.post([ran] { ran->push_back(1); });
  queue.post([] { throw std::runtime_error("a failing task"); });
  queue.post([] { throw 7; });
  queue.post([ran, &done] {
    ran->push_back(2);
    done.set_value(*ran);
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(testing::kBackstop), std::future_status::ready) << "the queue stopped at the throw";
  EXPECT_EQ(f.get(), (std::vector<int>{1, 2}));
}

// Two hundred update checks against a service that never answers, then a quick command.
TEST_F(CoreFixture, SlowCallsNeverHoldBackAQuickOne) {
  constexpr int kSlow = 200;
  testing::SilentServer silent;
  setenv("BRIMVALE_LAUNCHER_API_BASE", silent.base().c_str(), 1);
  std::shared_ptr<void> unset(nullptr, [](void*) { unsetenv("BRIMVALE_LAUNCHER_API_BASE"); });
  Runtime runtime({.core = 2, .cap = 512, .keep_alive = 200ms});
  App local(shell::Platform{&windows, &events, &autostart, &dialogs, &notifier, &opener, &lifecycle}, {"brimvale-launcher"},
            runtime);
  ASSERT_TRUE(eventually([&] { return runtime.counts().idle == 2; }));
  const std::size_t idle_threads = os_threads();

  std::atomic<int> answered{0};
  for (int i = 0; i < kSlow; ++i)
    ASSERT_TRUE(dispatch(local, "check_for_update", json::Value{json::Object{}, {}}, [&](Answer) { ++answered; }));
  ASSERT_TRUE(eventually([&] { return silent.held() == kSlow; })) << "held " << silent.held();

  // The slow calls are held until the test releases them, or until their own time limits end them
  // half a minute on: a quick command queued behind them is answered only after some of them are.
  std::promise<Answer> quick;
  dispatch(local, "get_platform", json::Value{json::Object{}, {}}, [&](Answer a) { quick.set_value(std::move(a)); });
  auto answer = quick.get_future();
  ASSERT_EQ(answer.wait_for(testing::kBackstop), std::future_status::ready) << "a quick command waited behind slow ones";
  EXPECT_EQ(answer.get(), Answer(Json("macos-universal")));
  EXPECT_EQ(answered.load(), 0) << "the slow calls were still held";

  silent.release();
  ASSERT_TRUE(eventually([&] { return answered.load() == kSlow; })) << answered.load();
  EXPECT_GE(runtime.counts().peak, static_cast<std::size_t>(kSlow));
  EXPECT_TRUE(eventually([&] { return runtime.counts().threads == 2; })) << runtime.counts().threads;
  EXPECT_TRUE(eventually([&] { return os_threads() == idle_threads; })) << os_threads() << " vs " << idle_threads;
}

}  // namespace
}  // namespace brimvale

namespace brimvale {
namespace {

TEST(Background, AnOwnerThatGoesAwayWakesItsLoopsFromTheirPausesAndWaitsForThem) {
  std::atomic<int> cycles{0};
  std::atomic<bool> ended{false};
  const auto start = std::chrono::steady_clock::now();
  {
    std::promise<void> first_cycle;
    Background loops;
    loops.spawn([&](Background& b) {
      do
        if (++cycles == 1) first_cycle.set_value();
      while (b.pause(std::chrono::hours(1)));
      ended = true;
    });
    first_cycle.get_future().wait();
  }
  EXPECT_TRUE(ended) << "the loop has ended by the time its owner is gone";
  EXPECT_EQ(cycles, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace brimvale
