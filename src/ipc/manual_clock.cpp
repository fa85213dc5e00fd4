#include "ipc/manual_clock.h"

namespace brimvale::headless {

Clock::TimePoint ManualClock::now() {
  std::lock_guard lock(mu_);
  return now_unlocked();
}

void ManualClock::sleep_until(TimePoint t) {
  std::unique_lock lock(mu_);
  if (t <= now_unlocked()) return;
  auto mine = deadlines_.insert(t);
  cv_.notify_all();
  cv_.wait(lock, [&] { return t <= now_unlocked(); });
  deadlines_.erase(mine);
  cv_.notify_all();
}

ManualClock::Advanced ManualClock::advance(std::chrono::milliseconds by, std::chrono::milliseconds settle) {
  std::unique_lock lock(mu_);
  const std::size_t asleep_before = deadlines_.size();
  elapsed_ += by;
  cv_.notify_all();
  // The woken take their deadlines out as they go and put new ones in when they sleep again.
  const bool settled =
      cv_.wait_for(lock, settle, [&] { return nobody_due() && deadlines_.size() >= asleep_before; });
  return {settled, elapsed_, deadlines_.size()};
}

}  // namespace brimvale::headless
