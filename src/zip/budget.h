// Memory that the decoders of an unpack share: an entry takes its share before it starts and gives it
// back when it ends, so several threads never hold more than one hostile entry could alone.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace brimvale::zip::detail {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t total) : total_(std::max<std::uint64_t>(total, 1)) {}

  // Held while the decoder runs; gives its share back when it ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), amount_(o.amount_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (budget_) budget_->give_back(amount_);
    }

   private:
    friend class MemoryBudget;
    Lease(MemoryBudget* budget, std::uint64_t amount) : budget_(budget), amount_(amount) {}
    MemoryBudget* budget_ = nullptr;
    std::uint64_t amount_ = 0;
  };

  // Waits until `amount` is free and takes it. An amount larger than the whole budget takes all of
  // it (it then runs alone); 0 takes nothing and never waits.
  Lease take(std::uint64_t amount) {
    if (amount == 0) return {};
    amount = std::min(amount, total_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return total_ - used_ >= amount; });
    used_ += amount;
    return Lease(this, amount);
  }

 private:
  void give_back(std::uint64_t amount) {
    {
      std::lock_guard lock(mutex_);
      used_ -= amount;
    }
    freed_.notify_all();
  }

  const std::uint64_t total_;
  std::uint64_t used_ = 0;
  std::mutex mutex_;
  std::condition_variable freed_;
};

}  // namespace brimvale::zip::detail
