// The part of an unpack that runs on several threads: decoding file entries into the files the
// unpack has already created for them. The tree itself (folders, links, which file a name ends up
// as) is made by the unpacking thread alone, in entry order, so only file contents are written
// out of order, and each file by one thread.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "zip/budget.h"
#include "zip/fd.h"
#include "zip/zip.h"

namespace brimvale::zip::detail {

class FileWriters {
 public:
  struct Job {
    std::size_t index = 0;  // the entry's place in the archive
    Entry entry;
    UniqueFd out;           // the created, empty file; closed by the job
    std::string path;       // below the destination, for error texts
  };

  FileWriters(const Archive& archive, const UnpackOptions& options);
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;
  ~FileWriters();  // waits for every job handed over

  // Hands a job over. It runs on the calling thread when there are no workers, and when the queue
  // is full with no worker running (a pool that cannot start one never stalls the unpack).
  void add(Job job);
  // Records the failure of entry `index` met outside the jobs.
  void fail(std::size_t index, Error error);
  // Whether an entry before `index` has failed: entries from `index` on need not run.
  bool failed_before(std::size_t index) const;
  // The decoders' shared memory, also for entries decoded on the unpacking thread (link targets).
  MemoryBudget& budget();
  // Waits for every job handed over; the error of the earliest failing entry, which is the error
  // unpacking entry by entry would have met.
  std::expected<void, Error> finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brimvale::zip::detail
