#include "launch/watch.h"

#include <atomic>
#include <thread>

#include "fs/os_error.h"
#include "log/log.h"

namespace brimvale::launch {

namespace {
std::atomic<bool> g_game_process_running{false};
}

bool begin_launch() { return !g_game_process_running.exchange(true, std::memory_order_seq_cst); }

void end_launch() { g_game_process_running.store(false, std::memory_order_release); }

int watch_child(long pid, const PollChild& poll, playtime::PlaySession& session, const WatchClock& clock) {
  for (;;) {
    auto ended = poll();
    if (!ended) {
      log::warn(log::target::root, "launch_game: wait failed for pid={}: {}", pid, fs::os_error_text(ended.error()));
      return -1;
    }
    if (*ended) return **ended;
    session.beat(pid);
    if (clock.sleep) clock.sleep(clock.interval);
    else std::this_thread::sleep_for(clock.interval);
  }
}

}  // namespace brimvale::launch
