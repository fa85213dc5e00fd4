// The lane of the page's synchronous calls that read or change the settings file (and the
// autostart entry): run off the window's thread, one after the other in the page's order.
//
// Every change is flushed to the disk, which takes seconds while an install flushes its game, so
// the calls waiting together run as one group: a group takes every call queued when it starts
// (once it holds the settings lock), runs them in order, each seeing what the calls before it
// changed, and writes their changes at once (settings/batch.h). A burst of changes behind one slow
// write thus costs one more write, not one each. A call is done once the write holding its change
// is on the disk; when that write fails, each call that made a change or ran after one in its group
// is told the error (what a read among them saw was never saved), and the failure is logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "app/serial.h"

namespace brimvale {

class SettingsLane {
 public:
  explicit SettingsLane(Runtime& runtime) : queue_(runtime) {}
  SettingsLane(const SettingsLane&) = delete;
  SettingsLane& operator=(const SettingsLane&) = delete;

  // One call: `run` does its work within its group (it must not wait for a thread that changes the
  // settings: the group holds the settings lock); `done` follows the group's write, with none or,
  // when that write failed and a change was made in the group by this call or one before it, the
  // settings error text.
  using Done = std::function<void(std::optional<std::string> unwritten)>;
  void post(std::function<void()> run, Done done);

  // Calls `then` once every call posted before is done (written): at once when none is waiting.
  // The calls posted after it form a group of their own behind it.
  void after_queued(std::function<void()> then);

  // For the end of the process: waits until every call is done, however long each write takes (a
  // group waiting for another writer's write counts as a write under way); false once one group has
  // been under way for `backstop`, counted from `from` at the earliest, and again from the moment it
  // holds the settings lock (a disk that has stopped, not a slow one).
  bool wait_idle(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::duration backstop) {
    return queue_.wait_idle_while_progressing(from, backstop);
  }

 private:
  struct Call {
    std::function<void()> run;
    Done done;
  };
  struct Group {
    std::vector<Call> calls;
  };
  void run_group(const std::shared_ptr<Group>& group);

  SerialQueue queue_;  // the groups, and what waits for them
  std::mutex mu_;
  std::shared_ptr<Group> open_;  // the group that new calls join, until it starts
};

}  // namespace brimvale
