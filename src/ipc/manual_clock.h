// A clock that stands still until it is moved: the headless host's stand-in for the pollers' time,
// so that a test runs a 90-second schedule in milliseconds and knows when each step has been taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

#include "app/clock.h"

namespace brimvale::headless {

class ManualClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_until(TimePoint t) override;

  struct Advanced {
    bool settled = false;            // every woken thread went back to sleep within the limit
    std::chrono::milliseconds elapsed{0};  // clock time since the start
    std::size_t sleepers = 0;        // threads asleep now
  };
  // Moves the clock forward, then waits, up to `settle`, until every thread whose time came has
  // woken and gone to sleep again (the pollers' step is then done).
  Advanced advance(std::chrono::milliseconds by, std::chrono::milliseconds settle);

 private:
  TimePoint now_unlocked() const { return start_ + elapsed_; }
  bool nobody_due() const { return deadlines_.empty() || *deadlines_.begin() > now_unlocked(); }

  std::mutex mu_;
  std::condition_variable cv_;
  const TimePoint start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
  std::multiset<TimePoint> deadlines_;  // one per sleeping thread
};

}  // namespace brimvale::headless
