// brimvale-ipc: the whole back end without a window. Reads one JSON request per line on standard
// input ({"id":1,"cmd":"get_branch","args":{}}) and writes one JSON line per answer
// ({"id":1,"ok":true,"value":"prod"} or {"id":1,"ok":false,"error":"..."}) and per event
// ({"event":"update-progress","payload":{...}}) on standard output. Log lines go to standard error.
// A line longer than a call may be is answered with an error (id null) and skipped.
// At the end of input it waits for the calls in flight, then exits 0.
// Like the window's shell it answers "plugin:app|version" itself. A launcher update that succeeds
// replaces the host's image in place: the new host goes on reading the same input (send nothing
// until its start line "ipc: headless host version=..." is on standard error).
// BRIMVALE_HEADLESS_GAME_WATCH_MS shortens the game watcher's 30 s interval for tests.
// The chat poller runs as in the launcher. For tests, BRIMVALE_HEADLESS_CHAT_UNIT_MS stands for
// its second (the gate's 5 s rhythm and the 1 to 30 s back-off scale with it) and
// BRIMVALE_HEADLESS_CHAT_LIMIT_MS replaces the chat requests' 35 s time limit.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "build_config.h"
#include "chat/poller.h"
#include "config/config.h"
#include "ipc/headless.h"
#include "ipc/line_reader.h"
#include "json/value.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "log/log.h"
#include "selfupdate/updater.h"
#include "playtime/playtime.h"
#include "shell/linux/process.h"
#include "shell/linux/secret_service.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/xdg_open.h"
#include "shell/manifest_texts.h"
#include "text/number.h"
#include "update/extract.h"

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

}  // namespace

int main(int argc, char** argv) {
  // The protocol stream must not reach the programs the host starts (they would hold it open).
  int proto = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  g_out = fdopen(proto, "w");
  if (!g_out) return 101;

  log::Options log_options;
  log_options.console = stderr;
  log::init(log_options);
  log::info(log::target::root, "ipc: headless host version={}", App::version());
  shell::reap_inherited_children();
  playtime::recover_at_startup();  // as the window's setup hook does first
  update::restore_interrupted_swaps_at_startup();

  headless::Windows windows;
  headless::Events events([](std::string_view event, const std::string& payload) {
    // The payload is serialized JSON already: it goes into the line as it is.
    write_text("{\"event\":" + Json(event).dump() + ",\"payload\":" + payload + "}");
  });
  shell::XdgAutostart autostart(std::string(build_config::identifier), shell::current_executable(),
                                std::string(build_config::product_name));
  // Nothing here runs the window's setup hook, so no command asks the user anything.
  headless::Dialogs dialogs(false);
  headless::Notifier notifier([](std::string_view title, std::string_view body) {
    Json line = Json::object();
    line["notification"] = {{"title", title}, {"body", body}};
    write_line(line);
  });
  shell::XdgOpener opener;
  headless::Lifecycle lifecycle([](int status) { finish(status); });

  shell::SecretServiceStore secrets;  // the desktop's real keychain, as in the launcher
  const std::vector<std::string> args(argv, argv + argc);
  auto updater_config = selfupdate::process_config(manifest::texts().app, args);
  if (updater_config)  // the new image starts like this one, its protocol stream on standard output
    updater_config->before_restart = [proto] { dup2(proto, STDOUT_FILENO); };
  selfupdate::LinuxSelfUpdater self_updater(std::move(updater_config));

  shell::Platform platform{&windows, &events, &autostart, &dialogs, &notifier, &opener, &lifecycle, nullptr,
                           &secrets, &self_updater};
  App app(platform, args);
  app.register_active_locale(config::detect_locale());
  if (const char* ms = std::getenv("BRIMVALE_HEADLESS_GAME_WATCH_MS"); ms && *ms)
    app.timing().game_watch_interval = std::chrono::milliseconds(std::max(1LL, std::strtoll(ms, nullptr, 10)));
  app.register_pending_toasts();
  if (auto unit = env_ms("BRIMVALE_HEADLESS_CHAT_UNIT_MS")) {
    app.timing().chat_gate_wait = 5 * *unit;
    app.timing().chat_first_backoff = *unit;
    app.timing().chat_max_backoff = 30 * *unit;
  }
  if (auto limit = env_ms("BRIMVALE_HEADLESS_CHAT_LIMIT_MS")) app.timing().chat_request_limit = *limit;
  chat::spawn_chat_poller(app);

  InFlight inflight;
  ipc::LineReader lines(STDIN_FILENO, kMaxCallBytes);
  while (auto item = lines.next()) {
    auto* line = std::get_if<std::string>(&*item);
    if (!line) {
      write_line({{"id", nullptr}, {"ok", false}, {"error", "invalid request: " + call_too_large_text()}});
      continue;
    }
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto req = json::parse(*line);
    line->clear();
    line->shrink_to_fit();
    const json::Value* cmd = req ? req->find("cmd") : nullptr;
    Json id = nullptr;
    if (req)
      if (auto* v = req->find("id")) id = json::to_nlohmann(*v);
    if (!cmd || !cmd->string()) {
      write_line({{"id", id}, {"ok", false}, {"error", req ? "invalid request: missing cmd" : "invalid request: " + req.error().message()}});
      continue;
    }
    const std::string name = *cmd->string();
    if (name == "plugin:app|version") {
      write_line({{"id", id}, {"ok", true}, {"value", std::string(App::version())}});
      continue;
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
  inflight.wait();
  finish(0);
}
