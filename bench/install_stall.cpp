// The window thread's longest stall while a game update installs and the page keeps calling its
// synchronous settings commands (one at a time, each awaited, as the page does). The window thread
// is a GLib main loop, as GTK's is, with a 1 ms timer whose largest gap is the stall; the install
// is the real extract_atomic with the real state file (unpack, syncfs of the new tree, swap, old
// tree removed). Each round runs the commands either as they ran before they moved to the settings
// queue (their bodies on the window thread, as Mode::Sync did) or through dispatch() as the launcher
// does now; the two alternate, with a third round without calls as the floor (the machine's own
// scheduling and the install's), and the medians are printed side by side with their ratio.
// usage: install_stall ARCHIVE [ROUNDS] (bench/install_stall.sh makes the archive)
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "app/dispatch.h"
#include "install/layout.h"
#include "ipc/headless.h"
#include "log/log.h"
#include "shell/linux/xdg_autostart.h"
#include "update/extract.h"

using namespace brimvale;
using Steady = std::chrono::steady_clock;

namespace {

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::int64_t now_ns() { return Steady::now().time_since_epoch().count(); }

// The page's calls on the window thread (as before), through dispatch() (now), or none at all (the
// floor: what the install and the machine's other work cost the window thread by themselves).
enum class Path { WindowThread, Dispatched, NoCalls };

struct Figures {
  double stall_ms = 0;        // longest gap of the window thread's timer during the install
  double flush_stall_ms = 0;  // the longest of those that overlapped the flush
  double slowest_call_ms = 0;
  double flush_ms = 0;
  int calls = 0;
};

// One round: the install on a thread of its own, the timer and the page's calls on the main loop.
class Round {
 public:
  Round(App& app, Path path, std::filesystem::path archive) : app_(app), path_(path), archive_(std::move(archive)) {}

  // On a main context of the round's own, so that nothing a round leaves pending runs in the next.
  Figures run() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, false);
    last_tick_ = Steady::now();
    attach(g_timeout_source_new(1), &Round::tick);
    attach(g_idle_source_new(), &Round::start);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    installer_.join();
    return figures_;
  }

 private:
  void attach(GSource* source, GSourceFunc f) {
    g_source_set_callback(source, f, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  static gboolean start(gpointer self) {
    auto* r = static_cast<Round*>(self);
    r->installer_ = std::thread([r] { r->install(); });
    if (r->path_ != Path::NoCalls) r->call_next();
    return G_SOURCE_REMOVE;
  }

  void install() {
    auto steps = update::zip_extract_steps();
    steps.watch = [this, watch = steps.watch](const std::filesystem::path& tree)
        -> std::expected<update::ExtractSteps::Flush, std::error_code> {
      auto flush = watch(tree);
      if (!flush) return flush;
      return [this, flush = *flush] {
        flush_began_ = now_ns();
        auto ec = flush();
        flush_ended_ = now_ns();
        return ec;
      };
    };
    install::InstalledState state{"bench", "macos-universal", "", "2026-01-01T00:00:00Z", std::nullopt};
    auto r = update::extract_atomic(archive_, install::game_dir(Branch::Prod),
                                    update::state_file_record(Branch::Prod, std::move(state)), steps);
    if (!r) {
      std::fprintf(stderr, "install failed: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    installing_ = false;
  }

  static gboolean tick(gpointer self) {
    auto* r = static_cast<Round*>(self);
    const auto now = Steady::now();
    const auto gap = now - r->last_tick_;
    const std::int64_t from = r->last_tick_.time_since_epoch().count(), to = now.time_since_epoch().count();
    r->last_tick_ = now;
    r->figures_.stall_ms = std::max(r->figures_.stall_ms, ms(gap));
    const std::int64_t began = r->flush_began_, ended = r->flush_ended_;
    if (began && from < (ended ? ended : to) && to > began)
      r->figures_.flush_stall_ms = std::max(r->figures_.flush_stall_ms, ms(gap));
    if (r->installing_) return G_SOURCE_CONTINUE;
    r->figures_.flush_ms = ms(Steady::duration(ended - began));
    r->done_ = true;
    if (!r->calling_) g_main_loop_quit(r->loop_);
    return G_SOURCE_REMOVE;
  }

  // The page's calls: settings changes and reads, the next one a few milliseconds after an answer.
  void call_next() {
    if (done_) {
      g_main_loop_quit(loop_);
      return;
    }
    static const char* const kCalls[][2] = {
        {"set_notifications_enabled", R"({"enabled":false})"}, {"mute_category", R"({"category":"duel_request"})"},
        {"ack_push_seen", R"({"id":7})"},                      {"get_notification_settings", "{}"},
        {"set_notifications_enabled", R"({"enabled":true})"},  {"unmute_category", R"({"category":"duel_request"})"},
        {"take_pending_chat_peer", "{}"},                      {"get_playtime_stats", "{}"},
    };
    const auto& call = kCalls[figures_.calls++ % std::size(kCalls)];
    auto args = json::parse(call[1]);
    calling_ = true;
    issued_ = Steady::now();
    if (path_ == Path::WindowThread) {
      const auto& c = *std::ranges::find(commands(), std::string_view(call[0]), &Command::name);
      (void)c.body(app_, Args(c.name, *args));
      answered();
      return;
    }
    dispatch(app_, call[0], std::move(*args), [this](Answer) {
      g_main_context_invoke(
          context_,
          [](gpointer self) {
            static_cast<Round*>(self)->answered();
            return G_SOURCE_REMOVE;
          },
          this);
    });
  }

  void answered() {
    calling_ = false;
    figures_.slowest_call_ms = std::max(figures_.slowest_call_ms, ms(Steady::now() - issued_));
    attach(g_timeout_source_new(5), [](gpointer self) {
      static_cast<Round*>(self)->call_next();
      return G_SOURCE_REMOVE;
    });
  }

  App& app_;
  Path path_;
  std::filesystem::path archive_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread installer_;
  std::atomic<bool> installing_{true};
  std::atomic<std::int64_t> flush_began_{0}, flush_ended_{0};
  Steady::time_point last_tick_, issued_;
  bool calling_ = false, done_ = false;
  Figures figures_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: install_stall ARCHIVE [ROUNDS] (run by bench/install_stall.sh)\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/brimvale-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  log::Options quiet;
  quiet.console = nullptr;
  quiet.dir = home / "logs";
  log::init(quiet);

  headless::Windows windows;
  headless::Events events([](std::string_view, const std::string&) {});
  shell::XdgAutostart autostart("com.example.bench", "/bin/true", "bench");
  headless::Dialogs dialogs(false);
  headless::Notifier notifier([](std::string_view, std::string_view) {});
  headless::Lifecycle lifecycle([](int) {});
  struct : shell::Opener {
    shell::Status open_folder(const std::filesystem::path&) override { return {}; }
    shell::Status open_url(std::string_view) override { return {}; }
  } opener;
  App app(shell::Platform{&windows, &events, &autostart, &dialogs, &notifier, &opener, &lifecycle}, {"bench"});

  // A first install, so that every measured round is an update with an old tree to move aside.
  Round(app, Path::Dispatched, argv[1]).run();
  std::vector<Figures> before, after, floor;
  for (int i = 0; i < rounds; ++i)
    for (Path path : {Path::WindowThread, Path::Dispatched, Path::NoCalls}) {
      ::sync();
      auto& to = path == Path::WindowThread ? before : path == Path::Dispatched ? after : floor;
      to.push_back(Round(app, path, argv[1]).run());
    }

  auto med = [](const std::vector<Figures>& v, double Figures::*f) {
    std::vector<double> xs;
    for (const auto& x : v) xs.push_back(x.*f);
    return median(xs);
  };
  std::printf("window thread during an update of %s, %d rounds each, alternating, medians:\n",
              std::filesystem::path(argv[1]).filename().c_str(), rounds);
  std::printf("  %-52s %10s %10s %8s %13s\n", "", "before", "now", "ratio", "no calls");
  const std::pair<const char*, double Figures::*> rows[] = {
      {"longest stall of the window thread during the install", &Figures::stall_ms},
      {"longest stall overlapping the flush (syncfs)", &Figures::flush_stall_ms},
      {"slowest settings call, issue to answer", &Figures::slowest_call_ms},
      {"the flush itself", &Figures::flush_ms},
  };
  for (const auto& [label, field] : rows) {
    const double b = med(before, field), a = med(after, field);
    std::printf("  %-52s %8.1f ms %7.1f ms %8.1f %10.1f ms\n", label, b, a, a > 0 ? b / a : 0.0, med(floor, field));
  }
  std::printf("  (before: the settings commands' bodies on the window thread, as they ran as Sync commands;\n"
              "   now: dispatch(), which runs them on the settings queue; calls in the last rounds: %d and %d)\n",
              before.back().calls, after.back().calls);
  std::filesystem::remove_all(home);
}
