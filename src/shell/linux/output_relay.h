// Where the standard output and error of a program go that may run on for hours after this process
// has ended (a browser, a file manager that the opener runs in the foreground). Not a pipe of ours:
// its next write after our end would kill it (SIGPIPE). Not a file: a chatty program fills the disk
// with it. Not our own outputs: it would hold our terminal, log file or caller's pipe open and fill
// them. A relay of its own, GNU `tee` in a session of its own, reads the program's output and
// copies it both to a pipe that we read for as long as we like and to /dev/null: once we let go of
// the pipe the copies to it fail quietly, and what the program writes is read on and dropped until
// the program and whatever it started have all closed their outputs. We may let go at any time,
// ending included; the program never meets a closed pipe and never costs a byte of disk.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "shell/linux/process.h"

namespace brimvale::shell {

class OutputRelay {
 public:
  // The relay, started. Where it cannot be started the program's output goes to /dev/null and
  // nothing comes back.
  static OutputRelay start();

  OutputRelay(OutputRelay&& o) noexcept
      : program_end_(std::exchange(o.program_end_, -1)),
        our_end_(std::exchange(o.our_end_, -1)),
        kept_(std::move(o.kept_)),
        cut_(o.cut_) {}
  OutputRelay& operator=(OutputRelay&&) = delete;
  // Lets go: from then on the program's output is dropped.
  ~OutputRelay();

  // The descriptor to give the program as its standard output and error.
  int program_end() const { return program_end_; }
  // Call once the program is started (or could not be): our copy of its end is closed, so that the
  // relay's input ends when the program's own copies are all closed.
  void program_started();

  // Reads what the program writes, keeping the last 64 KiB of it, until every copy of its end is
  // closed, `deadline` passes or `stop` (a pidfd, say) becomes readable, whichever comes first.
  void read_until(std::chrono::steady_clock::time_point deadline, int stop = -1);
  // Passes what was kept on to this process's standard error and lets go: from then on the
  // program's output is dropped. Each line of it becomes one line of ours, marked as the
  // program's by `whose` ("xdg-open[4242]: …") and with its control characters escaped (C0, C1 and
  // DEL, as text::printable_excerpt writes them): nothing it says can pass for a line of this
  // process's log, forge one, or steer a terminal. Returns what was kept, as the program wrote it.
  std::string pass_on(std::string_view whose);
  // What read_until and pass_on do, on the watcher's thread (watcher.h): reads until `deadline`
  // or the end of the program's output, then passes on. The caller's thread is free at once.
  void pass_on_in_background(std::chrono::steady_clock::time_point deadline, std::string whose) &&;

 private:
  friend class RelayReading;
  OutputRelay(int program_end, int our_end) : program_end_(program_end), our_end_(our_end) {}
  static OutputRelay nothing_back();
  // One read of what has come (waiting for it when nothing has): false once every copy of the
  // program's end is closed or reading fails.
  bool read_some();
  int program_end_;
  int our_end_;  // -1: nothing comes back
  std::string kept_;
  bool cut_ = false;  // the start of what it wrote was dropped
};

}  // namespace brimvale::shell
