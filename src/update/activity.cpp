/*
 * Tracks one install run and a count of maintenance tasks under a mutex; each ticket undoes its
 * own mark when destroyed.
 */
#include "update/activity.h"

namespace brimvale::update {

InstallActivity& InstallActivity::global() {
  static auto* activity = new InstallActivity;  // lives as long as the process
  return *activity;
}

std::optional<InstallActivity::Ticket> InstallActivity::begin_update() {
  std::unique_lock lock(mu_);
  if (updating_) return std::nullopt;
  // Set before the wait, so new maintenance is refused and the count can only fall.
  updating_ = true;
  idle_.wait(lock, [&] { return maintaining_ == 0; });
  return Ticket(this, true);
}

std::optional<InstallActivity::Ticket> InstallActivity::begin_maintenance() {
  std::lock_guard lock(mu_);
  if (updating_) return std::nullopt;
  ++maintaining_;
  return Ticket(this, false);
}

InstallActivity::Ticket::~Ticket() {
  // A moved-from ticket has no owner, so the mark is released once.
  if (!owner_) return;
  std::lock_guard lock(owner_->mu_);
  if (update_) owner_->updating_ = false;
  else if (--owner_->maintaining_ == 0) owner_->idle_.notify_all();
}

}  // namespace brimvale::update
