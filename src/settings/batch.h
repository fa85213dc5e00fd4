// Several settings changes written together. Each write of the settings file waits for the disk
// twice (the file, then its folder), which takes seconds while an install flushes its game; changes
// that are waiting together need not each wait for their own write.
//
// A batch holds the settings lock from its start until its write, so that no other writer's change
// falls between its read and its write (other writers wait, as they wait for one update). The work
// run in it sees the record as the batch has changed it so far, and each change made in it alters
// that record in memory only; the batch then writes the record once. What follows a change only
// once it is saved (its log line), or undoes a step taken beside it when it is not (the autostart
// entry), waits for that write through when_written.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "settings/settings.h"

namespace brimvale::settings {

class Batch {
 public:
  // Takes the settings lock: waits while another writer holds it.
  Batch();
  // Releases the lock; what was not written by write() is dropped (its when_written calls are told
  // it was not saved).
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Runs `work` with this batch in force on the calling thread: settings::read and read_checked
  // give the batch's record, and settings::update changes it (and answers the record as it will be
  // written). True when `work` made a change. Nothing run here may wait for another thread that
  // changes the settings: that thread waits for this batch.
  bool run(const std::function<void()>& work);
  // Whether a change made so far waits for write().
  bool changed() const { return changed_; }

  // Writes the record when a change was made (a change that alters nothing is written too, as
  // settings::update writes it), releases the lock, then makes the when_written calls.
  std::expected<void, SettingsError> write();

  // The batch in force on the calling thread, if any.
  static Batch* current();

 private:
  friend std::expected<LauncherSettings, SettingsError> read_checked();
  friend std::expected<LauncherSettings, SettingsError> update(const std::function<void(LauncherSettings&)>& change);
  std::expected<LauncherSettings, SettingsError> read();
  std::expected<LauncherSettings, SettingsError> change(const std::function<void(LauncherSettings&)>& change);

  void written(bool saved);

  std::unique_lock<std::mutex> lock_;
  // The record as changed so far; read from the file at the first use. A read that fails is not
  // kept: that change fails alone, and the next use reads again.
  std::optional<LauncherSettings> record_;
  bool changed_ = false;       // by any work: the record is to be written
  bool work_changed_ = false;  // by the work running now
  std::vector<std::function<void(bool saved)>> when_written_;
  friend void when_written(std::function<void(bool saved)> then);
};

// For a change just made by settings::update: `then(true)` once it is on the disk, `then(false)`
// once it is known not to be. Outside a batch the update has written it: `then(true)` runs at once.
// In a batch, after the batch's write, without the settings lock: in the order given when the write
// saved the changes, in the reverse order when it did not, so that undoing steps unwinds them.
void when_written(std::function<void(bool saved)> then);

}  // namespace brimvale::settings
