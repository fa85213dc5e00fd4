/*
 * Keeps one settings record in memory under the settings lock and, while work runs, points a
 * thread-local at the batch so that code on that thread reaches it through current(). The first
 * read() loads the file, change() edits a copy and stores it back, and write() saves the result
 * once. Both write() and the destructor unlock first and then run the queued calls through
 * written().
 */
#include "settings/batch.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "log/log.h"
#include "settings/file.h"

namespace brimvale::settings {

namespace {

thread_local Batch* t_current = nullptr;

}  // namespace

Batch::Batch() : lock_(file::write_lock()) {}

Batch::~Batch() {
  if (lock_.owns_lock()) lock_.unlock();
  written(false);
}

Batch* Batch::current() { return t_current; }

bool Batch::run(const std::function<void()>& work) {
  // The destructor puts the earlier pointer back even when `work` throws.
  struct InForce {
    Batch* before;
    explicit InForce(Batch* batch) : before(std::exchange(t_current, batch)) {}
    ~InForce() { t_current = before; }
  } in_force(this);
  work_changed_ = false;
  work();
  return work_changed_;
}

std::expected<void, SettingsError> Batch::write() {
  std::expected<void, SettingsError> done;
  // With no change `done` stays a success, so the queued calls are told true. changed_ is set only
  // after record_ is filled, so the dereference holds.
  if (changed_) done = write_unlocked(*record_);
  changed_ = false;
  if (lock_.owns_lock()) lock_.unlock();
  written(done.has_value());
  return done;
}

void Batch::written(bool saved) {
  // Emptied before the calls run, so the destructor's written(false) after a write() finds none to
  // repeat.
  auto calls = std::move(when_written_);
  when_written_.clear();
  if (!saved) std::ranges::reverse(calls);
  // One that throws ends only itself: the others still log or undo what is theirs.
  for (auto& then : calls) {
    try {
      then(saved);
    } catch (const std::exception& e) {
      log::warn(log::target::settings, "settings: what follows a write failed: {}", e.what());
    } catch (...) {
      log::warn(log::target::settings, "settings: what follows a write failed");
    }
  }
}

void when_written(std::function<void(bool saved)> then) {
  if (Batch* batch = Batch::current()) return batch->when_written_.push_back(std::move(then));
  then(true);
}

std::expected<LauncherSettings, SettingsError> Batch::read() {
  if (!record_) {
    auto r = file::read();
    if (!r) return r;
    record_ = std::move(*r);
  }
  return *record_;
}

std::expected<LauncherSettings, SettingsError> Batch::change(const std::function<void(LauncherSettings&)>& change) {
  auto s = read();
  if (!s) return s;
  // Made to a copy: a change that throws leaves the record as the changes before it left it.
  change(*s);
  record_ = *s;
  changed_ = work_changed_ = true;
  return s;
}

}  // namespace brimvale::settings
