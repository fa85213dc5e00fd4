#include "app/settings_lane.h"

#include <algorithm>
#include <exception>

#include "log/log.h"
#include "settings/batch.h"

namespace brimvale {

void SettingsLane::post(std::function<void()> run, Done done) {
  // Under the lane's lock, so that a group is queued in the order its first call was made.
  std::lock_guard lock(mu_);
  if (open_) {
    open_->calls.push_back({std::move(run), std::move(done)});
    return;
  }
  open_ = std::make_shared<Group>();
  open_->calls.push_back({std::move(run), std::move(done)});
  queue_.post([this, group = open_] { run_group(group); });
}

void SettingsLane::after_queued(std::function<void()> then) {
  {
    std::lock_guard lock(mu_);
    open_.reset();  // the calls made from now on run after `then`
    if (queue_.queue_behind(then)) return;
  }
  then();
}

void SettingsLane::run_group(const std::shared_ptr<Group>& group) {
  settings::Batch batch;  // waits for another writer's write, if one is under way
  queue_.progressed();
  std::vector<Call> calls;
  {
    std::lock_guard lock(mu_);
    if (open_ == group) open_.reset();
    calls = std::move(group->calls);
  }
  // Whether each call saw a change of its group: made one, or ran after one. What such a call
  // answers rests on the group's record, so it stands only once that record is on the disk.
  std::vector<bool> saw_change(calls.size(), false);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      batch.run(calls[i].run);
    } catch (const std::exception& e) {  // the dispatcher's bodies catch their own; this ends one call only
      log::warn(log::target::root, "settings lane: call failed: {}", e.what());
    } catch (...) {
      log::warn(log::target::root, "settings lane: call failed");
    }
    saw_change[i] = batch.changed();
  }
  const auto written = batch.write();
  std::optional<std::string> unwritten;
  if (!written) {
    unwritten = written.error().message();
    log::warn(log::target::settings, "settings: changes not saved ({}); {} of {} calls answered with this error",
              *unwritten, std::ranges::count(saw_change, true), calls.size());
  }
  for (std::size_t i = 0; i < calls.size(); ++i) calls[i].done(saw_change[i] ? unwritten : std::nullopt);
}

}  // namespace brimvale
