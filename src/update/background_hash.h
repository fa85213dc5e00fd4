// SHA-256 of a download computed on a thread of its own, so that the thread receiving the bytes only
// copies and writes them and a fast link is held back by the network and the disk, not the digest.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "update/sha256.h"

namespace brimvale::update {

// Buffers go round between the caller, who fills them in order, and the hashing thread. At most
// `count` buffers of `size` bytes exist: a caller that has filled them all waits for the digest to
// catch up, so memory stays bounded whatever the link's speed. Either side sleeps until half the
// buffers are ready for it (or the other side has nothing left), so a download wakes the threads
// once per batch of buffers, not for each.
class BackgroundHash {
 public:
  BackgroundHash(Sha256& hasher, std::size_t count, std::size_t size);
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;
  ~BackgroundHash();  // hashes what was handed over, then ends the thread

  // An empty buffer to fill; waits until the thread has finished with one.
  std::span<std::byte> take();
  // The buffer last taken, of which the first `used` bytes are to be hashed next. The caller
  // touches it no more.
  void hand_over(std::span<std::byte> buffer, std::size_t used);
  // Returns once everything handed over is in the digest.
  void finish();

 private:
  struct Filled {
    std::byte* buffer;
    std::size_t used;
  };
  void run();
  void hash(Filled filled);

  Sha256& hasher_;
  std::vector<std::unique_ptr<std::byte[]>> storage_;
  const std::size_t size_;
  std::mutex mutex_;
  const std::size_t batch_;      // buffers handed over or freed before the other side is woken
  std::condition_variable work_;  // the thread waits for buffers to hash
  std::condition_variable room_;  // the caller waits for a free buffer, or for the end
  std::deque<std::byte*> free_;
  std::deque<Filled> queued_;
  bool busy_ = false;  // the thread is hashing a buffer
  bool hasher_waiting_ = false;
  bool caller_waiting_ = false;
  bool stop_ = false;
  std::thread thread_;  // none when it could not start: the caller then hashes
};

}  // namespace brimvale::update
