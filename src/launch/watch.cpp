/*
 * Holds the one-game flag and the loop that polls a child; watch_child leaves the flag alone, so
 * its caller must call end_launch.
 */
#include "launch/watch.h"

#include <atomic>

#include "fs/os_error.h"
#include "log/log.h"

namespace brimvale::launch {

namespace {
std::atomic<bool> g_game_process_running{false};
}

// Setting the flag and reading its former value are one atomic step, so two callers can't both see
// false.
bool begin_launch() { return !g_game_process_running.exchange(true, std::memory_order_seq_cst); }

void end_launch() { g_game_process_running.store(false, std::memory_order_release); }

int watch_child(long pid, const WaitChild& wait, playtime::PlaySession& session, std::chrono::milliseconds interval) {
  for (auto timeout = std::chrono::milliseconds::zero();; timeout = interval) {
    auto ended = wait(timeout);
    if (!ended) {
      log::warn(log::target::root, "launch_game: wait failed for pid={}: {}", pid, fs::os_error_text(ended.error()));
      return -1;
    }
    if (*ended) return **ended;
    session.beat(pid);
  }
}

}  // namespace brimvale::launch
