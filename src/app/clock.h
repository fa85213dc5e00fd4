// Time for the back end's timed loops (the pollers). The real clock by default; the headless host
// can put in a manual one that tests move forward, so a 90-second schedule runs in milliseconds.
#pragma once

#include <chrono>

namespace brimvale {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Returns once now() has reached `t` (at once when it has already).
  virtual void sleep_until(TimePoint t) = 0;
  void sleep_for(std::chrono::milliseconds d) { sleep_until(now() + d); }
};

// The monotonic clock of the system; its sleeps are the thread's own.
Clock& real_clock();

}  // namespace brimvale
