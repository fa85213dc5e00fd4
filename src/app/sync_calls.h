// The page's synchronous commands. The page relies on two things of them: they answer in the
// order it made them, and whatever it calls next sees what they changed. Those that may wait (on
// the keychain, which can ask the user for a password, or on the disk, which can take seconds to
// flush a change while an install flushes its game) run off the window's thread, one after the
// other on a lane of their kind, so that neither kind of wait holds up the other's work; those
// that touch only memory and the windows run at once where they are called. Whatever lane ran a
// call, its answer waits for the answers of the calls made before it. The settings calls waiting
// together are written together (app/settings_lane.h), each answered once its change is on the disk.
//
// An asynchronous command that reads what a lane changes starts only once that lane has run
// every call made before it: its task is handed to the runtime from the lane's tail, so no thread
// waits for the lane meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "app/runtime.h"
#include "app/serial.h"
#include "app/settings_lane.h"

namespace brimvale {

// Gives answers in the order of the turns taken, whatever order they are ready in.
class AnswerOrder {
 public:
  // The next turn, taken when a call arrives.
  std::uint64_t take();
  // Gives the answer of `turn` (calls `deliver`) once every earlier turn's answer has been given: at
  // once when that is so, else from the thread that gives the last answer before it. Answers are
  // given one at a time, each on the thread that finished it or one that finished a turn before.
  void give(std::uint64_t turn, std::function<void()> deliver);

 private:
  std::mutex mu_;
  std::uint64_t taken_ = 0;
  std::uint64_t next_ = 0;  // the turn whose answer goes next
  std::map<std::uint64_t, std::function<void()>> ready_;
  bool giving_ = false;
};

class SyncCalls {
 public:
  // The lanes, as a set of flags.
  enum Lane : unsigned { kKeychain = 1u << 0, kSettings = 1u << 1 };

  explicit SyncCalls(Runtime& runtime) : runtime_(runtime), keychain_(runtime), settings_(runtime) {}
  SyncCalls(const SyncCalls&) = delete;
  SyncCalls& operator=(const SyncCalls&) = delete;

  // The calls that wait on the keychain; those that read or change the settings file or the
  // autostart entry.
  SerialQueue& keychain() { return keychain_; }
  SettingsLane& settings() { return settings_; }
  AnswerOrder& answers() { return answers_; }

  // Starts `task` on the runtime once each lane in `lanes` has run every call posted to it
  // before; at once when they hold none.
  void after(unsigned lanes, std::function<void()> task);

  // What settle() saw done: true for a lane that ran everything it held.
  struct Settled {
    bool settings = true;
    bool keychain = true;
  };
  // For the end of the process: waits until the lanes have run everything they hold, so that a
  // change the page made is written before it ends, however long the disk takes for the write under
  // way and for the one behind it that holds what was queued meanwhile. A settings write under way
  // for `write_backstop` (a disk that has stopped) is given up on, and so is a keychain lane that
  // has finished nothing for `keychain_stall` (a frozen keyring; a keychain call is never a write).
  Settled settle(std::chrono::steady_clock::duration write_backstop, std::chrono::steady_clock::duration keychain_stall);

 private:
  Runtime& runtime_;
  SerialQueue keychain_;
  SettingsLane settings_;
  AnswerOrder answers_;
};

}  // namespace brimvale
