#include "app/sync_calls.h"

#include <atomic>
#include <memory>

namespace brimvale {

std::uint64_t AnswerOrder::take() {
  std::lock_guard lock(mu_);
  return taken_++;
}

void AnswerOrder::give(std::uint64_t turn, std::function<void()> deliver) {
  std::unique_lock lock(mu_);
  ready_.emplace(turn, std::move(deliver));
  // One thread gives at a time, so that two answers ready together still leave in turn order.
  if (giving_) return;
  giving_ = true;
  for (;;) {
    auto it = ready_.find(next_);
    if (it == ready_.end()) break;
    auto next = std::move(it->second);
    ready_.erase(it);
    ++next_;
    lock.unlock();
    next();  // never throws: the dispatcher's answers catch what a resolver throws
    lock.lock();
  }
  giving_ = false;
}

void SyncCalls::after(unsigned lanes, std::function<void()> task) {
  auto start = [&runtime = runtime_, task = std::move(task)] { runtime.spawn(task); };
  if (lanes == kKeychain) return keychain_.after_queued(std::move(start));
  if (lanes == kSettings) return settings_.after_queued(std::move(start));
  if (lanes != (kKeychain | kSettings)) return start();
  // Started by whichever lane gets there last.
  auto left = std::make_shared<std::atomic<int>>(2);
  auto last = [left, start = std::move(start)] {
    if (left->fetch_sub(1) == 1) start();
  };
  keychain_.after_queued(last);
  settings_.after_queued(last);
}

SyncCalls::Settled SyncCalls::settle(std::chrono::steady_clock::duration write_backstop,
                                     std::chrono::steady_clock::duration keychain_stall) {
  // One lane after the other, each lane's bound counted from the start: the time spent waiting for
  // the settings does not lengthen the time given to a keychain call that hangs.
  const auto from = std::chrono::steady_clock::now();
  Settled settled;
  settled.settings = settings_.wait_idle(from, write_backstop);
  settled.keychain = keychain_.wait_idle_while_progressing(from, keychain_stall);
  return settled;
}

}  // namespace brimvale
