#include "zip/file_writers.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip {

unsigned UnpackOptions::default_workers() {
  // Past a few threads the file system's own locks, not the decoders, set the pace.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

namespace detail {

namespace {

// A worker decodes and writes files for throughput; the unpacking thread feeds them all and is the
// one that must not wait. For as long as a worker runs it is a batch thread: waking it does not
// take the processor from the thread that woke it (the unpacking thread, or another worker), so
// on a busy machine a hand-over costs no extra trip through the scheduler. Its share of the
// processor is unchanged. The pool's thread gets its policy back afterwards.
class BatchPolicy {
 public:
  BatchPolicy() {
    sched_param param{};
    if (::pthread_getschedparam(::pthread_self(), &policy_, &param_) != 0 || policy_ != SCHED_OTHER) return;
    changed_ = ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param) == 0;
  }
  ~BatchPolicy() {
    if (changed_) ::pthread_setschedparam(::pthread_self(), policy_, &param_);
  }
  BatchPolicy(const BatchPolicy&) = delete;
  BatchPolicy& operator=(const BatchPolicy&) = delete;

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool changed_ = false;
};

}  // namespace

// Shared with the workers, which may be tasks of a pool that outlive the unpack by a moment: a
// worker that starts after the last job has run finds nothing to do and never touches the archive.
struct FileWriters::State {
  State(const Archive& a, const UnpackOptions& o)
      : archive(a), budget(o.decoder_memory), max_workers(o.workers > 1 ? o.workers : 0),
        capacity(std::max(16u, 16 * o.workers)), spawn(o.spawn) {}

  const Archive& archive;
  MemoryBudget budget;
  const unsigned max_workers;
  // Jobs queued at most, each with its file open. Waking a thread costs about as much as writing a
  // small file, so the unpacking thread, once the queue is full, sleeps until half of it is done,
  // and an idle worker is woken only for jobs the busy ones would leave waiting.
  const std::size_t capacity;
  std::function<void(std::function<void()>)> spawn;

  std::mutex mutex;
  std::condition_variable work, space, done;
  std::deque<Job> queue;
  bool closing = false;
  unsigned spawned = 0;  // asked to start
  unsigned running = 0;  // started and not yet ended
  unsigned idle = 0;     // running and waiting for a job

  std::atomic<std::size_t> first_failure{std::numeric_limits<std::size_t>::max()};
  std::optional<Error> error;  // of first_failure, under the mutex

  bool failed_before(std::size_t index) const { return first_failure.load(std::memory_order_relaxed) < index; }

  void fail(std::size_t index, Error e) {
    std::lock_guard lock(mutex);
    if (index >= first_failure.load(std::memory_order_relaxed)) return;
    first_failure.store(index, std::memory_order_relaxed);
    error = std::move(e);
  }

  void run(Job& job) {
    if (failed_before(job.index)) return;
    auto lease = budget.take(windowed_memory(job.entry));
    auto written = archive.read_entry(job.entry, [&](std::span<const std::byte> chunk) -> std::expected<void, Error> {
      // An earlier entry failed: what happens to this one no longer matters.
      if (failed_before(job.index)) return invalid("stopped");
      if (int err = write_all(job.out.get(), chunk)) return io(job.path, err);
      return {};
    });
    if (written && ::close(job.out.release()) != 0) written = io(job.path, errno);
    if (!written) fail(job.index, written.error());
  }

  // Takes the oldest queued job and runs it on this thread, outside the lock. Threads are woken
  // with the lock released: on a busy machine the woken thread may take this one's processor, and
  // a lock held by a thread waiting for a processor stops every other thread too.
  void run_oldest(std::unique_lock<std::mutex>& lock) {
    Job job = std::move(queue.front());
    queue.pop_front();
    const bool room = queue.size() == capacity / 2;
    lock.unlock();
    if (room) space.notify_one();
    run(job);
    job = Job{};  // closes a file a skipped job left open, outside the lock
    lock.lock();
  }

  static void work_loop(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mutex);
    if (s->closing && s->queue.empty()) return;
    ++s->running;
    lock.unlock();
    BatchPolicy batch;
    lock.lock();
    for (;;) {
      ++s->idle;
      s->work.wait(lock, [&] { return !s->queue.empty() || s->closing; });
      --s->idle;
      if (s->queue.empty()) break;
      s->run_oldest(lock);
    }
    const bool last = --s->running == 0;
    lock.unlock();
    if (last) s->done.notify_all();
  }

  // Another worker when every one is busy, up to the limit. A spawn that fails leaves the jobs to
  // the unpacking thread.
  void maybe_spawn(const std::shared_ptr<State>& self, std::unique_lock<std::mutex>& lock) {
    if (idle > 0 || spawned >= max_workers) return;
    ++spawned;
    lock.unlock();
    try {
      auto task = [self] { work_loop(self); };
      if (spawn)
        spawn(task);
      else
        std::thread(task).detach();
    } catch (...) {
    }
    lock.lock();
  }
};

FileWriters::FileWriters(const Archive& archive, const UnpackOptions& options)
    : state_(std::make_shared<State>(archive, options)) {}

FileWriters::~FileWriters() { (void)finish(); }

void FileWriters::add(Job job) {
  State& s = *state_;
  if (s.max_workers == 0) {
    s.run(job);
    return;
  }
  std::unique_lock lock(s.mutex);
  s.maybe_spawn(state_, lock);
  while (s.queue.size() >= s.capacity) {
    if (s.running == 0)
      s.run_oldest(lock);  // no worker runs (yet)
    else
      s.space.wait(lock, [&] { return s.queue.size() <= s.capacity / 2 || s.running == 0; });
  }
  s.queue.push_back(std::move(job));
  const bool wake = s.idle > 0 && s.queue.size() > s.running - s.idle;
  lock.unlock();
  if (wake) s.work.notify_one();
}

void FileWriters::fail(std::size_t index, Error error) { state_->fail(index, std::move(error)); }

bool FileWriters::failed_before(std::size_t index) const { return state_->failed_before(index); }

MemoryBudget& FileWriters::budget() { return state_->budget; }

std::expected<void, Error> FileWriters::finish() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.closing = true;
  s.work.notify_all();
  // What no worker has taken yet runs here, so the end never waits on a worker still to start.
  while (!s.queue.empty()) s.run_oldest(lock);
  s.done.wait(lock, [&] { return s.running == 0; });
  if (s.error) return std::unexpected(*s.error);
  return {};
}

}  // namespace detail
}  // namespace brimvale::zip
