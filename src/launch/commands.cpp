#include "launch/commands.h"

#include <memory>

#include "app/app.h"
#include "app/branch.h"
#include "launch/launch.h"
#include "launch/watch.h"
#include "log/log.h"
#include "playtime/playtime.h"

namespace brimvale::cmd {

namespace {

using log::target::root;

// The watcher's work for one launch: follows the game until it ends, closes the play session,
// frees the next launch and tells the page.
void watch_game(App& app, shell::Child child, playtime::PlaySession& session) {
  const long pid = child.pid();
  const auto wait = [&child](std::chrono::milliseconds timeout) -> std::expected<std::optional<int>, std::error_code> {
    auto status = child.wait_for(timeout);
    if (!status) return std::unexpected(status.error());
    if (!*status) return std::optional<int>{};
    return (*status)->exit_code();
  };
  const int code = launch::watch_child(pid, wait, session, app.timing().game_watch_interval);
  const auto stats = session.close(pid);
  launch::end_launch();
  log::info(root, "launch_game: child (pid={}) exited with code {}", pid, code);
  try {
    app.emit(launch::kGameExitedEvent, json::to_json(launch::GameExitedEvent{code}));
  } catch (...) {  // the page misses the event; the next launch is allowed all the same
  }
  playtime::emit_playtime_updated(app, stats);
}

// The watcher gets a thread of its own; failing that, one of the blocking pool. With neither, the
// play session is closed now and the flag cleared, so the launcher never stays "running" forever.
void start_watcher(App& app, shell::Child child, std::shared_ptr<playtime::PlaySession> session) {
  auto job = [&app, child, session] { watch_game(app, child, *session); };
  std::string why;
  try {
    app.runtime().spawn_dedicated(job);
    return;
  } catch (const std::exception& e) {
    why = e.what();
  }
  try {
    app.runtime().spawn_blocking(job);
    return;
  } catch (const std::exception& e) {
    why += std::string("; ") + e.what();
  }
  log::warn(root, "launch_game: no thread to watch pid={}: {}; closing the play session", child.pid(), why);
  const auto stats = session->close(child.pid());
  launch::end_launch();
  playtime::emit_playtime_updated(app, stats);
}

}  // namespace

Answer launch_game(App& app, const Args&) {
  log::info(root, "launch_game: invoked");
  if (!launch::begin_launch()) return fail("game is already running");
  const Branch branch = effective_branch(settings::read());
  const auto mode = launch::server_mode(branch);
  log::info(root, "launch_game: branch={} server_mode={}", branch_name(branch), mode);
  auto child = launch::launch_game(branch, mode);
  if (!child) {
    launch::end_launch();
    auto text = child.error().message();
    log::warn(root, "launch_game: failed to spawn: {}", text);
    return fail(std::move(text));
  }
  auto session = std::make_shared<playtime::PlaySession>();
  session->open();
  start_watcher(app, *child, std::move(session));
  return ok_null();
}

}  // namespace brimvale::cmd
