// One thread for all that this process watches without waiting for it: the children it reaps as
// they end (each by a pidfd) and the relays whose output it reads for a while (output_relay.h). A
// browser or file manager that the opener started may run for hours: a thread for each would add
// up with every open, while this one, started on first use, stays the only one for the life of the
// process however many are watched. It sleeps in epoll until a descriptor is ready or the nearest
// deadline comes; what is done with is forgotten at once.
#pragma once

#include <chrono>
#include <memory>

namespace brimvale::shell {

class Watched {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Watched() = default;
  // The descriptor watched for reading (or a hang-up), owned by the watched thing.
  virtual int fd() const = 0;
  // When to stop waiting for it: on_given_up is then called. time_point::max(): never.
  virtual Clock::time_point deadline() const { return Clock::time_point::max(); }
  // Its descriptor is readable or hung up: true to be watched on, false once done (it is then
  // forgotten). Called on the watcher's thread.
  virtual bool on_ready() = 0;
  // The deadline has passed, or it cannot be watched: the last call before it is forgotten. Called
  // on the watcher's thread, or on the caller's when no watcher can be had.
  virtual void on_given_up() = 0;
};

// Hands `watched` to the watcher, started if need be. Where no watcher can be had (no thread, no
// descriptor to spare) it is given up at once, in the calling thread.
void watch_in_background(std::unique_ptr<Watched> watched);

}  // namespace brimvale::shell
