#include "app/dispatch.h"

#include <exception>
#include <fmt/format.h>
#include <memory>

#include "app/app.h"
#include "log/log.h"
#include "text/printable.h"

namespace brimvale {

namespace {

// Names outside these lengths are refused without comparing: no command is shorter or longer.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 25;
// An unknown name longer than this is quoted only in part, by its first kQuotedNameChars characters.
constexpr std::size_t kQuotedNameBytes = 4096;
constexpr std::size_t kQuotedNameChars = 300;

const Command* find(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (auto& c : commands())
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

Answer run_body(const Command& c, App& app, const json::Value& args) {
  try {
    return c.body(app, Args(c.name, args));
  } catch (const std::exception& e) {
    return fail(fmt::format("command {} failed: {}", c.name, e.what()));
  } catch (...) {
    return fail(fmt::format("command {} failed: an unexpected error", c.name));
  }
}

// Answers exactly once: a resolver that throws has taken its one call, so it is not called again;
// the throw goes no further, where it would stop the queue or the thread that ran the call.
void answer(const Command& c, const Resolver& resolve, Answer a) {
  try {
    resolve(std::move(a));
  } catch (const std::exception& e) {
    log::warn(log::target::root, "dispatch: answering {} failed: {}", c.name, e.what());
  } catch (...) {
    log::warn(log::target::root, "dispatch: answering {} failed", c.name);
  }
}

}  // namespace

std::expected<const json::Value*, std::string> Args::lookup(std::string_view key) const {
  const json::Value* found = nullptr;
  if (const json::Object* members = args_.object())
    for (const auto& m : *members) {
      if (m.key != key) continue;
      if (found) return std::unexpected(invalid(key, fmt::format("duplicate field `{}`{}", key, json::at(m.value.end))));
      found = &m.value;
    }
  return found;
}

std::string Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string Args::invalid(std::string_view key, const std::string& description) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description);
}

std::string not_found_text(std::string_view name) {
  // Quoted as sent, up to a length far past any command's; a longer name is cut the way an echoed
  // outside text is, so a megabyte name never comes back as a megabyte error.
  if (name.size() <= kQuotedNameBytes) return fmt::format("Command {} not found", name);
  return fmt::format("Command {} not found", text::printable_excerpt(name, kQuotedNameChars));
}

std::string call_too_large_text() { return fmt::format("call too large: over {} bytes", kMaxCallBytes); }

bool dispatch(App& app, std::string_view name, json::Value args, Resolver resolve) {
  const Command* c = find(name);
  if (!c) return false;
  if (c->mode == Mode::Async) {
    auto owned = std::make_shared<json::Value>(std::move(args));
    auto task = [c, &app, owned, resolve = std::move(resolve)] { answer(*c, resolve, run_body(*c, app, *owned)); };
    if (c->reads) app.sync_calls().after(c->reads, std::move(task));
    else app.runtime().spawn(std::move(task));
    return true;
  }
  // A synchronous call takes its turn now, in the order the page made it, whatever lane runs it.
  SyncCalls& calls = app.sync_calls();
  const auto turn = calls.answers().take();
  auto give = [&calls, turn, c, resolve = std::move(resolve)](Answer a) {
    calls.answers().give(turn, [c, resolve, a = std::move(a)]() mutable { answer(*c, resolve, std::move(a)); });
  };
  if (c->mode == Mode::Sync) {
    give(run_body(*c, app, args));
    return true;
  }
  auto owned = std::make_shared<json::Value>(std::move(args));
  if (c->mode == Mode::Keychain) {
    calls.keychain().post([c, &app, owned, give = std::move(give)] { give(run_body(*c, app, *owned)); });
    return true;
  }
  // Answered once the write that holds its change is on the disk; a write that fails fails it.
  auto answer = std::make_shared<Answer>(fail(fmt::format("command {} failed: an unexpected error", c->name)));
  calls.settings().post([c, &app, owned, answer] { *answer = run_body(*c, app, *owned); },
                        [answer, give = std::move(give)](std::optional<std::string> unwritten) {
                          give(unwritten ? fail(std::move(*unwritten)) : std::move(*answer));
                        });
  return true;
}

}  // namespace brimvale
