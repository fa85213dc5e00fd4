// Programs started to outlive this process (what the opener starts), their output through a relay
// (output_relay.h), read and reaped by the one watcher thread (watcher.h) once the call has
// returned. spawn_detached_checked still reports a quick failure: what the program wrote during
// the grace period comes back through the relay, and its last line is the error.
#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <fmt/format.h>

#include "fs/os_error.h"
#include "shell/linux/output_relay.h"
#include "shell/linux/process.h"
#include "text/printable.h"

namespace brimvale::shell {

namespace {

constexpr std::size_t kShownErrorChars = 300;

// The last line the program wrote, else how it ended.
std::string failure_text(std::string_view said, const std::string& program, const ExitStatus& status) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '\t'))
    said.remove_suffix(1);
  if (const auto cut = said.rfind('\n'); cut != std::string_view::npos) said.remove_prefix(cut + 1);
  if (!said.empty()) return text::printable_excerpt(said, kShownErrorChars);
  if (status.code) return fmt::format("{} ended with exit status {}", program, *status.code);
  return fmt::format("{} was ended by signal {}", program, status.signal);
}

// How the program's lines are marked in our output: its name and pid, as in a system log.
std::string whose(const std::string& program, const Child& child) {
  return fmt::format("{}[{}]", text::printable_excerpt(program, kShownErrorChars), child.pid());
}

std::expected<Child, std::error_code> spawn_with_relay(const std::vector<std::string>& argv, OutputRelay& relay) {
  SpawnSpec spec{argv, true, std::nullopt};
  spec.stdout_fd = spec.stderr_fd = relay.program_end();
  spec.detach = true;
  auto child = spawn(spec);
  relay.program_started();
  return child;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds passed_on) {
  const auto deadline = std::chrono::steady_clock::now() + passed_on;
  auto relay = OutputRelay::start();
  auto child = spawn_with_relay(argv, relay);
  if (!child) return std::unexpected(fs::os_error_text(child.error()));
  std::move(relay).pass_on_in_background(deadline, whose(argv.front(), *child));
  reap_in_background(*child);
  return {};
}

std::expected<void, std::string> spawn_detached_checked(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto relay = OutputRelay::start();
  auto child = spawn_with_relay(argv, relay);
  if (!child) return std::unexpected(fs::os_error_text(child.error()));

  // What it writes is read until it ends, its output does, or the grace period is over.
  const int gone = child->open_pidfd();
  relay.read_until(deadline, gone);
  if (gone >= 0) ::close(gone);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const auto status = child->wait_for(std::max(left, std::chrono::milliseconds::zero()));
  // One that failed is told by its last words: those still on their way through the relay are
  // waited for (a success is not).
  if (status && *status && (*status)->exit_code() != 0) relay.read_until(deadline);
  const std::string said = relay.pass_on(whose(argv.front(), *child));
  // A status that cannot be had is no failure: the program is then taken to be running.
  if (!status || !*status) {
    reap_in_background(*child);
    return {};
  }
  const ExitStatus& ended = **status;
  if (ended.exit_code() == 0) return {};
  return std::unexpected(failure_text(said, argv.front(), ended));
}

}  // namespace brimvale::shell
