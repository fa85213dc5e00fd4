/*
 * Runs the application's background loops, settles the page's synchronous calls at exit and gives
 * access to state shared between threads. A loop started by spawn_loop paces itself with
 * sleep_until and ends when that answers false. Shared state is built once and then published
 * through an atomic pointer. Until then the pointer is null, so reading the locale falls back to
 * the system's and setting it does nothing.
 */
#include "app/app.h"

#include <algorithm>

#include "config/config.h"
#include "log/log.h"

namespace brimvale {

namespace {

// Fails each read and write with the same Open-stage error, so callers treat a missing keychain as
// an ordinary failure and need no null check.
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

App::~App() = default;  // background_ goes first and stops the loops

void App::spawn_loop(std::function<void()> loop) {
  background_.spawn([loop = std::move(loop)](Background&) { loop(); });
}

bool App::sleep_until(Clock::TimePoint t) {
  if (timing_.clock) {  // a test's clock; the application never ends while it is in use
    timing_.clock->sleep_until(t);
    return true;
  }
  return background_.pause_until(t);
}

bool App::settle_sync_calls() {
  // Both lanes are settled by one call but judged apart, so each can log its own warning.
  const auto settled = sync_calls_.settle(timing_.settings_write_backstop, kKeychainSettleBound);
  if (!settled.settings)
    log::warn(log::target::root, "exit: a settings write still under way after {} ms; ending without it",
              timing_.settings_write_backstop.count());
  if (!settled.keychain)
    log::warn(log::target::root, "exit: keychain calls still running after {} ms; ending without them",
              kKeychainSettleBound.count());
  return settled.settings && settled.keychain;
}

shell::SecretStore& App::secrets() {
  static NoSecretStore none;
  return platform_.secrets ? *platform_.secrets : none;
}

bool App::has_arg(std::string_view a) const { return std::ranges::find(args_, a) != args_.end(); }

void App::register_active_locale(std::string initial) {
  // A second call keeps the first object and drops `initial`, so pointers already handed out stay
  // valid.
  if (active_locale_owner_) return;
  active_locale_owner_ = std::make_unique<config::ActiveLocale>(std::move(initial));
  // Stored only after construction; the release pairs with the acquire load in
  // active_locale_state(), so a thread that sees the pointer sees a finished object.
  active_locale_.store(active_locale_owner_.get(), std::memory_order_release);
}

void App::register_pending_toasts() {
  if (pending_toasts_owner_) return;
  pending_toasts_owner_ = std::make_unique<PendingToasts>();
  pending_toasts_.store(pending_toasts_owner_.get(), std::memory_order_release);
}

std::string active_locale(App& app) {
  if (auto* s = app.active_locale_state()) return s->get();
  return config::detect_locale();
}

void set_active_locale_value(App& app, std::string text) {
  if (auto* s = app.active_locale_state()) s->set_from_page(std::move(text));
}

}  // namespace brimvale
