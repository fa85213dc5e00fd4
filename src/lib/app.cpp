/*
 * Runs the application's long-lived loops on threads of their own and supplies fallbacks where no
 * secret store or active locale is set. A loop started by spawn_loop is counted in the shared
 * Loops state and pauses in sleep_until. It must return once that yields false, because the
 * destructor raises the stop flag, wakes the sleepers and waits until the count is zero.
 */
#include "lib/app.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "config/config.h"

namespace brimvale {

namespace {

class NoSecretStore final : public shell::SecretStore {
 public:
  std::expected<std::optional<std::string>, shell::SecretError> read(std::string_view, std::string_view) override {
    return std::unexpected(unavailable());
  }
  std::expected<void, shell::SecretError> write(std::string_view, std::string_view, std::string_view,
                                                std::string_view) override {
    return std::unexpected(unavailable());
  }

 private:
  static shell::SecretError unavailable() { return {shell::SecretError::Stage::Open, "no secret store on this desktop"}; }
};

}  // namespace

struct App::Loops {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  int running = 0;
};

App::~App() {
  if (!loops_) return;
  std::unique_lock lock(loops_->mu);
  loops_->stopping = true;
  loops_->cv.notify_all();
  loops_->cv.wait(lock, [&] { return loops_->running == 0; });
}

void App::spawn_loop(std::function<void()> loop) {
  if (!loops_) loops_ = std::make_shared<Loops>();  // on the main thread, before any loop runs
  {
    // Counted before the thread starts, so a destructor that gets in first still waits for this
    // loop.
    std::lock_guard lock(loops_->mu);
    ++loops_->running;
  }
  runtime_.spawn_dedicated([this, loop = std::move(loop)] {
    loop();
    // Notifying under the lock keeps the destructor from freeing Loops before this thread has
    // called cv.
    std::lock_guard lock(loops_->mu);
    --loops_->running;
    loops_->cv.notify_all();
  });
}

bool App::sleep_until(Clock::TimePoint t) {
  if (timing_.clock) {  // a test's clock; the application never ends while it is in use
    timing_.clock->sleep_until(t);
    return true;
  }
  if (!loops_) {
    real_clock().sleep_until(t);
    return true;
  }
  std::unique_lock lock(loops_->mu);
  // wait_until returns the predicate's value, so stopping gives false at once and reaching t gives
  // true.
  return !loops_->cv.wait_until(lock, t, [&] { return loops_->stopping; });
}

shell::SecretStore& App::secrets() {
  static NoSecretStore none;
  return platform_.secrets ? *platform_.secrets : none;
}

bool App::has_arg(std::string_view a) const { return std::ranges::find(args_, a) != args_.end(); }

void App::register_active_locale(std::string initial) {
  // The first call wins: replacing the owner would free the object that readers reach through the
  // plain pointer.
  if (active_locale_owner_) return;
  active_locale_owner_ = std::make_unique<config::ActiveLocale>(std::move(initial));
  active_locale_.store(active_locale_owner_.get(), std::memory_order_release);
}

std::string active_locale(App& app) {
  if (auto* s = app.active_locale_state()) return s->get();
  return config::detect_locale();
}

void set_active_locale_value(App& app, std::string text) {
  // With no locale registered yet, the text is dropped.
  if (auto* s = app.active_locale_state()) s->set_from_page(std::move(text));
}

}  // namespace brimvale
