// Waits for what another thread or process brings about when it gives no event to wait on: asks
// again every few milliseconds until it holds. The limit is a backstop far above what a busy
// machine needs (CI may have two processors shared with other work), never a measure: the wait ends
// as soon as the condition holds.
#pragma once

#include <chrono>
#include <thread>

namespace brimvale::testing {

inline constexpr std::chrono::milliseconds kBackstop{60'000};

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = kBackstop) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace brimvale::testing
