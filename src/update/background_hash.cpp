#include "update/background_hash.h"

#include <algorithm>
#include <system_error>

namespace brimvale::update {

BackgroundHash::BackgroundHash(Sha256& hasher, std::size_t count, std::size_t size)
    : hasher_(hasher), size_(size), batch_(std::max<std::size_t>(1, count / 2)) {
  for (std::size_t i = 0; i < count; ++i) {
    storage_.push_back(std::make_unique<std::byte[]>(size));
    free_.push_back(storage_.back().get());
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

BackgroundHash::~BackgroundHash() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::span<std::byte> BackgroundHash::take() {
  std::unique_lock lock(mutex_);
  if (free_.empty()) {
    // Every buffer is queued or being hashed: the thread must not sleep on a batch still short.
    const bool wake = hasher_waiting_;
    caller_waiting_ = true;
    lock.unlock();
    if (wake) work_.notify_one();
    lock.lock();
    room_.wait(lock, [&] { return !free_.empty(); });
    caller_waiting_ = false;
  }
  std::byte* buffer = free_.front();
  free_.pop_front();
  return {buffer, size_};
}

void BackgroundHash::hand_over(std::span<std::byte> buffer, std::size_t used) {
  const Filled filled{buffer.data(), std::min(used, buffer.size())};
  if (!thread_.joinable()) return hash(filled);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(filled);
    // The thread sleeps until half the buffers are queued: one wake-up per batch, not per buffer.
    // Under a busy machine every wake-up may wait for a processor, so fewer is faster as well as
    // cheaper.
    wake = hasher_waiting_ && (queued_.size() >= batch_ || free_.empty());
  }
  if (wake) work_.notify_one();
}

void BackgroundHash::finish() {
  std::unique_lock lock(mutex_);
  if (queued_.empty() && !busy_) return;
  const bool wake = hasher_waiting_;
  caller_waiting_ = true;
  lock.unlock();
  if (wake) work_.notify_one();
  lock.lock();
  room_.wait(lock, [&] { return queued_.empty() && !busy_; });
  caller_waiting_ = false;
}

void BackgroundHash::hash(Filled filled) {
  hasher_.update(std::span(filled.buffer, filled.used));
  std::lock_guard lock(mutex_);
  free_.push_back(filled.buffer);
}

void BackgroundHash::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queued_.empty()) {
      if (stop_) return;
      busy_ = false;
      const bool wake = caller_waiting_;
      hasher_waiting_ = true;
      lock.unlock();
      if (wake) room_.notify_one();  // waiting in finish(), or for a buffer that is now free
      lock.lock();
      work_.wait(lock, [&] { return !queued_.empty() || stop_; });
      hasher_waiting_ = false;
      continue;
    }
    busy_ = true;
    const Filled filled = queued_.front();
    queued_.pop_front();
    lock.unlock();
    hasher_.update(std::span(filled.buffer, filled.used));
    lock.lock();
    free_.push_back(filled.buffer);
    // A caller waiting for a buffer gets one once half of them are free again, not one at a time.
    if (caller_waiting_ && free_.size() >= batch_) {
      lock.unlock();
      room_.notify_one();
      lock.lock();
    }
  }
}

}  // namespace brimvale::update
