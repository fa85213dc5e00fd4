#include "settings/batch.h"

#include <utility>

#include "settings/file.h"

namespace brimvale::settings {

namespace {

thread_local Batch* t_current = nullptr;

}  // namespace

Batch::Batch() : lock_(file::write_lock()) {}

Batch::~Batch() = default;

Batch* Batch::current() { return t_current; }

bool Batch::run(const std::function<void()>& work) {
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
  std::expected<void, SettingsError> written;
  if (changed_) written = write_unlocked(*record_);
  changed_ = false;
  if (lock_.owns_lock()) lock_.unlock();
  return written;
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
