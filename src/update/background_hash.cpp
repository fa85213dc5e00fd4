#include "update/background_hash.h"

#include <algorithm>
#include <system_error>

namespace brimvale::update {

BackgroundHash::BackgroundHash(Sha256& hasher, std::size_t count, std::size_t size) : hasher_(hasher), size_(size) {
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
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::span<std::byte> BackgroundHash::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !free_.empty(); });
  std::byte* buffer = free_.front();
  free_.pop_front();
  return {buffer, size_};
}

void BackgroundHash::hand_over(std::span<std::byte> buffer, std::size_t used) {
  const Filled filled{buffer.data(), std::min(used, buffer.size())};
  if (!thread_.joinable()) return hash(filled);
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(filled);
  }
  changed_.notify_all();
}

void BackgroundHash::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_.empty() && !busy_; });
}

void BackgroundHash::hash(Filled filled) {
  hasher_.update(std::span(filled.buffer, filled.used));
  {
    std::lock_guard lock(mutex_);
    free_.push_back(filled.buffer);
    busy_ = false;
  }
  changed_.notify_all();
}

void BackgroundHash::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queued_.empty() || stop_; });
    if (queued_.empty()) return;
    const Filled filled = queued_.front();
    queued_.pop_front();
    busy_ = true;
    lock.unlock();
    hash(filled);
    lock.lock();
  }
}

}  // namespace brimvale::update
