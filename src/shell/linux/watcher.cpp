#include "shell/linux/watcher.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace brimvale::shell {

namespace {

using Clock = Watched::Clock;

void give_up(Watched& w) noexcept {
  try {
    w.on_given_up();
  } catch (const std::exception&) {
  }
}

class Watcher {
 public:
  // The one watcher, its thread started by the first call; none when it cannot be had (asked
  // again by the next call).
  static Watcher* get();

  // Queued for the watcher's thread, which takes it into its epoll set.
  void add(std::unique_ptr<Watched> watched) {
    {
      std::lock_guard lock(mu_);
      arriving_.push_back(std::move(watched));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  struct Entry {
    std::unique_ptr<Watched> watched;
    Clock::time_point deadline;
  };
  static constexpr std::uint64_t kWake = 0;  // the eventfd's mark in the epoll set

  Watcher(int epoll, int wake) : epoll_(epoll), wake_(wake) {}

  [[noreturn]] void run();
  void take_arriving();
  void forget(std::unordered_map<std::uint64_t, Entry>::iterator it, bool given_up);

  const int epoll_;
  const int wake_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Watched>> arriving_;
  // The thread's own, never touched elsewhere.
  std::unordered_map<std::uint64_t, Entry> watched_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> due_;  // the entries with a deadline
  std::uint64_t next_id_ = kWake + 1;
};

Watcher* Watcher::get() {
  static std::mutex mu;
  static Watcher* one = nullptr;
  std::lock_guard lock(mu);
  if (one) return one;
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWake;
  if (epoll < 0 || wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev) != 0) {
    if (epoll >= 0) ::close(epoll);
    if (wake >= 0) ::close(wake);
    return nullptr;
  }
  // Never destroyed: its thread runs until the process ends.
  auto* w = new Watcher(epoll, wake);
  try {
    std::thread([w] { w->run(); }).detach();
  } catch (const std::system_error&) {
    delete w;
    ::close(epoll);
    ::close(wake);
    return nullptr;
  }
  return one = w;
}

void Watcher::take_arriving() {
  std::uint64_t count;
  (void)!::read(wake_, &count, sizeof count);
  std::vector<std::unique_ptr<Watched>> arrived;
  {
    std::lock_guard lock(mu_);
    arrived.swap(arriving_);
  }
  for (auto& w : arrived) {
    const std::uint64_t id = next_id_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, w->fd(), &ev) != 0) {
      give_up(*w);
      continue;
    }
    const auto deadline = w->deadline();
    watched_.emplace(id, Entry{std::move(w), deadline});
    if (deadline != Clock::time_point::max()) due_.emplace(deadline, id);
  }
}

void Watcher::forget(std::unordered_map<std::uint64_t, Entry>::iterator it, bool given_up) {
  std::unique_ptr<Watched> w = std::move(it->second.watched);
  due_.erase({it->second.deadline, it->first});
  watched_.erase(it);
  // Out of the set before its descriptor closes with it.
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w->fd(), nullptr);
  if (given_up) give_up(*w);
}

void Watcher::run() {
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    if (!due_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->first - Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    }
    const int n = ::epoll_wait(epoll_, events, static_cast<int>(std::size(events)), timeout);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWake) {
        take_arriving();
        continue;
      }
      const auto it = watched_.find(events[i].data.u64);
      if (it == watched_.end()) continue;
      bool more = false;
      try {
        more = it->second.watched->on_ready();
      } catch (const std::exception&) {  // out of memory, say: this one is let go, the rest go on
      }
      if (!more) forget(it, false);
    }
    for (const auto now = Clock::now(); !due_.empty() && due_.begin()->first <= now;)
      forget(watched_.find(due_.begin()->second), true);
  }
}

}  // namespace

void watch_in_background(std::unique_ptr<Watched> watched) {
  if (!watched) return;
  Watcher* w = Watcher::get();
  if (!w) return give_up(*watched);
  w->add(std::move(watched));
}

}  // namespace brimvale::shell
