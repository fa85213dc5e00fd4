// brimvale-ipc: the whole back end without a window. Reads one JSON request per line on standard
// input ({"id":1,"cmd":"get_branch","args":{}}) and writes one JSON line per answer
// ({"id":1,"ok":true,"value":"prod"} or {"id":1,"ok":false,"error":"..."}) and per event
// ({"event":"update-progress","payload":{...}}) on standard output. Log lines go to standard error.
// A line longer than a call may be is answered with an error (id null) and skipped.
// At the end of input it waits for the calls in flight, then exits 0.
// Like the window's shell it answers "plugin:app|version" itself. A launcher update that succeeds
// replaces the host's image in place: the new host goes on reading the same input (send nothing
// until its start line "ipc: headless host version=..." is on standard error).
// BRIMVALE_HEADLESS_GAME_WATCH_MS shortens the game watcher's 30 s heartbeat for tests.
// Desktop notifications and the badge are protocol lines ({"notification":{...}}, {"badge":{...}})
// unless BRIMVALE_HEADLESS_DESKTOP=1 sends them to the session bus as the launcher does.
// BRIMVALE_HEADLESS_POLLERS=1 starts the background pollers as the launcher's start-up does;
// BRIMVALE_HEADLESS_MANUAL_CLOCK=1 gives them a clock that stands still until the request
// {"cmd":"host:advance_clock","args":{"ms":N}} moves it (answered once the pollers' step is done).
// For the chat poller, BRIMVALE_HEADLESS_CHAT_UNIT_MS stands for
// its second (the gate's 5 s rhythm and the 1 to 30 s back-off scale with it) and
// BRIMVALE_HEADLESS_CHAT_LIMIT_MS replaces the chat requests' 35 s time limit.
// BRIMVALE_HEADLESS_PACKAGE_STALL_MS replaces the launcher update download's 30 s limit on lack of
// progress. BRIMVALE_HEADLESS_KEYCHAIN_BOUND_MS replaces the 5 s that the keychain is waited for. BRIMVALE_HEADLESS_GAME_SERVER_HOSTS="release,test" replaces the build's game-server
// hosts (the ports stay), so that a test's game servers stand where no demo stands.
// BRIMVALE_HEADLESS_SETTINGS_FLUSH_MS makes every write of the settings file wait that long before
// its flush, as a disk busy with a game's install makes it wait.
// {"cmd":"host:quit"} does what the tray's Quit does in the launcher: the calls already made are
// let finish while they get on, then the host exits 0 (unanswered).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "app/app.h"
#include "app/dispatch.h"
#include "auth/status.h"
#include "build_config.h"
#include "ipc/headless.h"
#include "ipc/line_reader.h"
#include "ipc/manual_clock.h"
#include "json/value.h"
#include "launcher/compose.h"
#include "launcher/tray.h"
#include "log/log.h"
#include "selfupdate/updater.h"
#include "settings/settings.h"
#include "shell/linux/launcher_entry.h"
#include "shell/linux/notifier.h"
#include "shell/linux/process.h"
#include "shell/linux/secret_service.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/xdg_open.h"
#include "shell/manifest_texts.h"
#include "text/number.h"

using namespace brimvale;

namespace {

// The protocol's own stream. Standard output itself is pointed at standard error, so that nothing
// else (a library, a child process) can ever write into the protocol.
std::FILE* g_out = nullptr;
std::mutex g_out_mu;

void write_text(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), g_out);
  std::fputc('\n', g_out);
  std::fflush(g_out);
}

void write_line(const Json& j) { write_text(j.dump(-1, ' ', false, Json::error_handler_t::replace)); }

struct InFlight {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard l(mu);
    ++count;
  }
  void done() {
    std::lock_guard l(mu);
    if (--count == 0) cv.notify_all();
  }
  void wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return count == 0; });
  }
};

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == "1";
}

// Moves the manual clock: {"ms": N} with 0 <= N. Answers the clock's state after the step.
Json advance_clock(headless::ManualClock* clock, const json::Value* args) {
  if (!clock) return {{"ok", false}, {"error", "the host's clock is the real one (BRIMVALE_HEADLESS_MANUAL_CLOCK=1)"}};
  const json::Value* ms = args ? args->find("ms") : nullptr;
  const auto* n = ms ? std::get_if<std::int64_t>(&ms->data) : nullptr;
  if (!n || *n < 0) return {{"ok", false}, {"error", "invalid args: ms must be an integer of at least 0"}};
  auto a = clock->advance(std::chrono::milliseconds(*n), std::chrono::seconds(60));
  return {{"ok", true},
          {"value", {{"elapsed_ms", a.elapsed.count()}, {"sleepers", a.sleepers}, {"settled", a.settled}}}};
}

// A positive number of milliseconds from the environment, for tests.
std::optional<std::chrono::milliseconds> env_ms(const char* name) {
  const char* v = std::getenv(name);
  auto n = v ? text::parse_integer<std::int64_t>(v) : std::nullopt;
  if (!n || *n <= 0) return std::nullopt;
  return std::chrono::milliseconds(*n);
}

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  std::_Exit(status);  // running tasks are abandoned with the process
}

// The application, once there is one: an orderly exit lets its synchronous calls finish first.
App* g_app = nullptr;

[[noreturn]] void exit_orderly(int status) {
  if (g_app) g_app->settle_sync_calls();
  finish(status);
}

// Takes standard output's descriptor for the protocol's own stream; -1 when that fails.
int open_protocol_stream() {
  // The protocol stream must not reach the programs the host starts (they would hold it open).
  int proto = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  g_out = fdopen(proto, "w");
  return g_out ? proto : -1;
}

// The test switches (the environment variables above), read once at start.
struct Switches {
  bool desktop = false;       // notifications and the badge go to the session bus
  bool pollers = false;       // the background pollers run, as the launcher's start-up runs them
  bool manual_clock = false;  // the pollers' clock stands still until host:advance_clock moves it
  std::optional<std::chrono::milliseconds> game_watch, chat_unit, chat_limit, package_stall, settings_flush, keychain_bound;
};

Switches read_switches() {
  Switches s;
  s.desktop = env_on("BRIMVALE_HEADLESS_DESKTOP");
  s.pollers = env_on("BRIMVALE_HEADLESS_POLLERS");
  s.manual_clock = env_on("BRIMVALE_HEADLESS_MANUAL_CLOCK");
  if (const char* ms = std::getenv("BRIMVALE_HEADLESS_GAME_WATCH_MS"); ms && *ms)
    s.game_watch = std::chrono::milliseconds(std::max(1LL, std::strtoll(ms, nullptr, 10)));
  s.chat_unit = env_ms("BRIMVALE_HEADLESS_CHAT_UNIT_MS");
  s.chat_limit = env_ms("BRIMVALE_HEADLESS_CHAT_LIMIT_MS");
  s.package_stall = env_ms("BRIMVALE_HEADLESS_PACKAGE_STALL_MS");
  s.settings_flush = env_ms("BRIMVALE_HEADLESS_SETTINGS_FLUSH_MS");
  s.keychain_bound = env_ms("BRIMVALE_HEADLESS_KEYCHAIN_BOUND_MS");
  if (const char* hosts = std::getenv("BRIMVALE_HEADLESS_GAME_SERVER_HOSTS"); hosts && *hosts) {
    const std::string_view both(hosts);
    const auto comma = both.find(',');
    const auto release = both.substr(0, comma);
    const auto test = comma == std::string_view::npos ? release : both.substr(comma + 1);
    auth::use_game_server_hosts(std::string(release), std::string(test));
  }
  return s;
}

// Logging to standard error, the start line, and what the window's setup hook does first.
void start_host() {
  log::Options log_options;
  log_options.console = stderr;
  log::init(log_options);
  log::info(log::target::root, "ipc: headless host version={}", App::version());
  shell::reap_inherited_children();
  repair_interrupted_work(Runtime::global());
}

// The launcher's self-updater, its new image started like this one: the protocol stream on
// standard output.
std::expected<selfupdate::UpdaterConfig, std::string> updater_config(const Switches& switches, int proto,
                                                                     const std::vector<std::string>& args) {
  auto config = selfupdate::process_config(manifest::texts().app, args);
  if (config) {
    config->before_restart = [proto] { dup2(proto, STDOUT_FILENO); };
    if (switches.package_stall) config->package.stall_limit = *switches.package_stall;
  }
  return config;
}

// The desktop as the host stands it in: windows are records, events are protocol lines, and so
// are notifications and the badge unless they go to the session bus. Nothing here runs the
// window's setup hook, so no command asks the user anything: every dialog is answered no. The
// autostart entry, the opener, the keychain and the self-updater are the launcher's own.
class HostDesktop {
 public:
  HostDesktop(const Switches& switches, int proto, const std::vector<std::string>& args)
      : desktop_(switches.desktop),
        windows_([desktop = desktop_, identifier = identifier_](std::optional<std::int64_t> count) -> shell::Status {
          if (desktop) return shell::emit_launcher_entry(identifier, count);
          Json line = Json::object();
          line["badge"] = {{"count", count ? Json(*count) : Json(nullptr)}};
          write_line(line);
          return {};
        }),
        secrets_(switches.keychain_bound.value_or(shell::SecretServiceStore::kAnswerWithin)),
        self_updater_(updater_config(switches, proto, args)) {
    if (desktop_) shell::serve_notification_events();
  }

  shell::Platform platform() {
    shell::Notifier& notifier = desktop_ ? static_cast<shell::Notifier&>(desktop_notifier_) : protocol_notifier_;
    return {&windows_, &events_, &autostart_, &dialogs_, &notifier, &opener_, &lifecycle_, nullptr,
            &secrets_, &self_updater_};
  }

 private:
  const std::string identifier_{build_config::identifier};
  const bool desktop_;
  headless::Windows windows_;
  headless::Events events_{[](std::string_view event, const std::string& payload) {
    // The payload is serialized JSON already: it goes into the line as it is.
    write_text("{\"event\":" + Json(event).dump() + ",\"payload\":" + payload + "}");
  }};
  shell::XdgAutostart autostart_{identifier_, shell::current_executable(), std::string(build_config::product_name)};
  headless::Dialogs dialogs_{false};
  headless::Notifier protocol_notifier_{[](const shell::Notification& n) {
    Json line = Json::object();
    line["notification"] = {{"title", n.title}, {"body", n.body},
                            {"category", n.category.empty() ? Json(nullptr) : Json(n.category)}};
    write_line(line);
  }};
  shell::DesktopNotifier desktop_notifier_{std::string(build_config::product_name), identifier_};
  shell::XdgOpener opener_;
  headless::Lifecycle lifecycle_{[](int status) { exit_orderly(status); }};
  shell::SecretServiceStore secrets_;  // the desktop's real keychain, as in the launcher
  selfupdate::LinuxSelfUpdater self_updater_;
};

// The application as the launcher's start-up composes it, on the switches' timing. Returns the
// manual clock when the switches ask for one.
std::unique_ptr<headless::ManualClock> compose(App& app, const Switches& switches) {
  register_shared_state(app);
  auto& timing = app.timing();
  if (switches.game_watch) timing.game_watch_interval = *switches.game_watch;
  std::unique_ptr<headless::ManualClock> manual_clock;
  if (switches.manual_clock) {
    manual_clock = std::make_unique<headless::ManualClock>();
    timing.clock = manual_clock.get();
  }
  if (auto unit = switches.chat_unit) {
    timing.chat_gate_wait = 5 * *unit;
    timing.chat_first_backoff = *unit;
    timing.chat_max_backoff = 30 * *unit;
  }
  if (switches.chat_limit) timing.chat_request_limit = *switches.chat_limit;
  if (switches.settings_flush) settings::slow_writes_for_tests(*switches.settings_flush);
  if (switches.pollers) start_pollers(app);  // as the window's setup hook starts them
  return manual_clock;
}

// One request line: the host's own calls are answered here, the rest go to the dispatcher.
void serve_line(App& app, std::string& line, headless::ManualClock* manual_clock, InFlight& inflight) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto req = json::parse(line);
  line.clear();
  line.shrink_to_fit();
  const json::Value* cmd = req ? req->find("cmd") : nullptr;
  Json id = nullptr;
  if (req)
    if (auto* v = req->find("id")) id = json::to_nlohmann(*v);
  if (!cmd || !cmd->string()) {
    write_line({{"id", id}, {"ok", false}, {"error", req ? "invalid request: missing cmd" : "invalid request: " + req.error().message()}});
    return;
  }
  const std::string name = *cmd->string();
  if (name == "plugin:app|version") {
    write_line({{"id", id}, {"ok", true}, {"value", std::string(App::version())}});
    return;
  }
  if (name == "host:quit") {
    on_tray_menu(app, kTrayQuit);
    return;
  }
  if (name == "host:advance_clock") {  // answered once the step is done; other calls go on meanwhile
    const json::Value* a = req->find("args");
    inflight.add();
    std::thread([clock = manual_clock, args = a ? std::optional<json::Value>(std::move(*a)) : std::nullopt,
                 id, &inflight] {
      Json answer = advance_clock(clock, args ? &*args : nullptr);
      answer["id"] = id;
      write_line(answer);
      inflight.done();
    }).detach();
    return;
  }
  json::Value* call_args = req->find("args");
  json::Value args_value = call_args ? std::move(*call_args) : json::Value{json::Object{}, {}};
  req = json::Value{};  // the rest of the request, before the call runs
  inflight.add();
  bool handled = dispatch(app, name, std::move(args_value), [id, &inflight](Answer a) {
    if (a) write_line({{"id", id}, {"ok", true}, {"value", *a}});
    else write_line({{"id", id}, {"ok", false}, {"error", a.error()}});
    inflight.done();
  });
  if (!handled) {
    write_line({{"id", id}, {"ok", false}, {"error", not_found_text(name)}});
    inflight.done();
  }
}

// Serves the lines of standard input until its end, then waits for the calls in flight.
void serve_lines(App& app, headless::ManualClock* manual_clock) {
  InFlight inflight;
  ipc::LineReader lines(STDIN_FILENO, kMaxCallBytes);
  while (auto item = lines.next()) {
    if (auto* line = std::get_if<std::string>(&*item)) serve_line(app, *line, manual_clock, inflight);
    else write_line({{"id", nullptr}, {"ok", false}, {"error", "invalid request: " + call_too_large_text()}});
  }
  inflight.wait();
}

}  // namespace


int main(int argc, char** argv) {
  const int proto = open_protocol_stream();
  if (proto < 0) return 101;
  const Switches switches = read_switches();
  const std::vector<std::string> args(argv, argv + argc);
  start_host();

  HostDesktop desktop(switches, proto, args);
  App app(desktop.platform(), args);
  g_app = &app;
  const auto manual_clock = compose(app, switches);

  serve_lines(app, manual_clock.get());
  finish(0);
}
