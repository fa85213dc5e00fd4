// The shell's parts that need no window: the capability policy, asset lookup, the application
// context, the single-instance guard, and the tray and first-run logic against stand-ins.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "../core/temp_home.h"
#include "build_config.h"
#include "ipc/headless.h"
#include "lib/app.h"
#include "lib/run.h"
#include "lib/tray.h"
#include "settings/settings.h"
#include "shell/context.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/manifest_texts.h"

namespace brimvale::assets {
const shell::AssetTable& test_pages();
}

namespace brimvale {
namespace {

using shell::CapabilityPolicy;

const shell::Context& product_context() {
  static const shell::Context ctx = [] {
    auto c = shell::build_context(manifest::texts(), assets::test_pages());
    EXPECT_TRUE(c.has_value()) << c.error();
    return std::move(*c);
  }();
  return ctx;
}

TEST(CapabilityPolicy, ResolvesTheManifestsIntoTheAllowedTable) {
  auto& p = product_context().policy;
  EXPECT_EQ(p.table().size(), 125u);
  EXPECT_EQ(p.grant_count(), 221u);
  EXPECT_EQ(p.table().at("plugin:event|listen"), (std::vector<std::string>{"main", "toast", "toast"}));
  EXPECT_EQ(p.table().at("plugin:window|title"), (std::vector<std::string>{"main", "toast"}));
  EXPECT_EQ(p.table().at("plugin:shell|open"), (std::vector<std::string>{"main"}));
  EXPECT_EQ(p.table().at("plugin:dialog|message"), (std::vector<std::string>{"main"}));
}

TEST(CapabilityPolicy, DecidesByTheCallingWindowsLabel) {
  auto& p = product_context().policy;
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  } cases[] = {
      {"plugin:window|show", "main", true},          {"plugin:window|set_focus", "main", true},
      {"plugin:shell|open", "main", true},           {"plugin:notification|notify", "main", true},
      {"plugin:updater|check", "main", true},        {"plugin:app|version", "main", true},
      {"plugin:window|current_monitor", "main", true}, {"plugin:event|unlisten", "main", true},
      {"plugin:window|set_size", "main", false},     {"plugin:window|center", "main", false},
      {"plugin:window|set_position", "main", false}, {"plugin:event|listen", "toast", true},
      {"plugin:event|emit", "toast", true},          {"plugin:window|current_monitor", "toast", true},
      {"plugin:window|show", "toast", false},        {"plugin:window|hide", "toast", false},
      {"plugin:shell|open", "toast", false},         {"plugin:log|log", "toast", false},
      {"plugin:autostart|enable", "toast", false},   {"plugin:event|listen", "other", false},
      {"plugin:app|version", "mai", false},          {"plugin:app|version", "main2", false},
      {"plugin:shell|execute", "main", false},       {"plugin:shell|spawn", "main", false},
      {"plugin:made|up", "main", false},             {"get_branch", "main", false},
  };
  for (auto& c : cases) EXPECT_EQ(p.allows(c.key, c.label), c.allowed) << c.key << " from " << c.label;
}

TEST(CapabilityPolicy, RefusesReferencesToUnknownPermissions) {
  std::string_view perms = R"({"manifests": {"core:window": {"plugin": "window", "commands": ["show"],
                                 "default": ["allow-show"]}}})";
  std::string_view ok[] = {R"({"windows": ["w*"], "permissions": ["core:window:allow-show", "core:window:deny-show"]})"};
  auto p = CapabilityPolicy::resolve(perms, ok);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_TRUE(p->allows("plugin:window|show", "wide")) << "window patterns are globs";
  EXPECT_FALSE(p->allows("plugin:window|show", "main"));
  for (std::string_view bad : {R"({"windows": ["main"], "permissions": ["core:window:allow-hide"]})",
                               R"({"windows": ["main"], "permissions": ["nothing:default"]})",
                               R"({"windows": ["main"], "permissions": ["plain"]})", "{"}) {
    std::string_view caps[] = {bad};
    EXPECT_FALSE(CapabilityPolicy::resolve(perms, caps).has_value()) << bad;
  }
}

TEST(Context, CarriesTheManifestsIdentityWindowAndUpdater) {
  auto& c = product_context();
  EXPECT_EQ(c.product_name, "Brimvale Launcher");
  EXPECT_EQ(c.version, App::version()) << "one source for the version";
  EXPECT_EQ(c.identifier, build_config::identifier);
  ASSERT_EQ(c.windows.size(), 1u);
  auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brimvale Launcher");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1120, 900, 960, 600));
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.focus);
  EXPECT_EQ(c.updater_endpoints, (std::vector<std::string>{std::string(build_config::release_host) +
                                                           "/launcher-releases/latest.json"}));
  EXPECT_EQ(c.updater_pubkey, build_config::updater_pubkey);
  EXPECT_EQ(c.window_icon_rgba.size(), 32u * 32u * 4u);
}

TEST(Context, VersionsAreSemantic) {
  for (auto v : {"0.5.13", "1.0.0-rc.1", "2.3.4+build.7", "1.0.0-alpha+001"}) EXPECT_TRUE(shell::is_semver(v)) << v;
  for (auto v : {"0.5", "01.2.3", "1.2.3-", "v1.2.3", "1.2.3.4", ""}) EXPECT_FALSE(shell::is_semver(v)) << v;
}

TEST(Assets, LookupFollowsTheFallbacks) {
  auto& t = assets::test_pages();
  auto key = [&](std::string_view path) {
    auto a = t.lookup(path);
    return a ? a->key + " " + std::string(a->mime) : std::string("none");
  };
  EXPECT_EQ(key("/"), "/index.html text/html");
  EXPECT_EQ(key(""), "/index.html text/html");
  EXPECT_EQ(key("/style.css"), "/style.css text/css");
  EXPECT_EQ(key("/style.css/"), "/style.css text/css");
  EXPECT_EQ(key("/app.js"), "/app.js text/javascript");
  EXPECT_EQ(key("/frames"), "/frames.html text/html");
  EXPECT_EQ(key("/nested"), "/nested/index.html text/html");
  EXPECT_EQ(key("/news/42"), "/index.html text/html");
  EXPECT_EQ(key("/st%79le.css"), "/style.css text/css");
  EXPECT_EQ(key("/%2e%2e/%2e%2e/etc/passwd"), "/index.html text/html") << "keys are exact: no path walking";
  auto css = t.lookup("/style.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->bytes, "body { background: rgb(1, 2, 3); color: white; }\n");
}

TEST(Assets, DamagedEntriesCountAsAbsent) {
  static const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  static const shell::AssetEntry entries[] = {{"/index.html", garbage, 100}, {"/brand/x.png", garbage, 5}};
  shell::AssetTable t(entries);
  EXPECT_FALSE(t.lookup("/brand/x.png").has_value());
  EXPECT_FALSE(t.lookup("/").has_value());
}

TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(shell::percent_decode_path("/brand/Forest%5FPvP.png"), "/brand/Forest_PvP.png");
  EXPECT_EQ(shell::percent_decode_path("/a%ZZb%4"), "/a%ZZb%4");
  EXPECT_EQ(shell::percent_decode_path("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(shell::percent_decode_path("/%FF%C3"), "/\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(shell::mime_type_for("/fonts/NotoSans-Bold.ttf"), "font/ttf");
  EXPECT_EQ(shell::mime_type_for("/brand/LogoFull.PNG"), "image/png");
  EXPECT_EQ(shell::mime_type_for("/assets.dir/noext"), "application/octet-stream");
}

// ---- single instance ----

class SingleInstanceTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::filesystem::path runtime = home.path() / "run";
  void SetUp() override {
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverItsArgumentsAndFolder) {
  auto first = shell::SingleInstance::create("com.example.si");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ((*first)->acquire({{"launcher"}, "/"}), shell::SingleInstance::Outcome::Primary);
  std::promise<shell::HandOver> got;
  (*first)->serve([&](shell::HandOver h) { got.set_value(std::move(h)); });

  auto second = shell::SingleInstance::create("com.example.si");
  ASSERT_TRUE(second.has_value());
  auto outcome = (*second)->acquire({{"launcher", "--minimized", "ünïcode"}, "/some/where"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, shell::SingleInstance::Outcome::HandedOver);
  auto h = got.get_future().get();
  EXPECT_EQ(h.args, (std::vector<std::string>{"launcher", "--minimized", "ünïcode"}));
  EXPECT_EQ(h.cwd, "/some/where");
  struct stat st {};
  ASSERT_EQ(stat((*first)->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "nobody else may even reach the socket";
}

TEST_F(SingleInstanceTest, ALeftoverSocketOfADeadInstanceIsTakenOver) {
  { std::ofstream(runtime / "com.example.si.sock") << "stale"; }
  auto first = shell::SingleInstance::create("com.example.si");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->acquire({{"launcher"}, "/"}), shell::SingleInstance::Outcome::Primary);
}

TEST_F(SingleInstanceTest, AnotherUsersHandOverIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  auto first = shell::SingleInstance::create("com.example.si");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ((*first)->acquire({{"launcher"}, "/"}), shell::SingleInstance::Outcome::Primary);
  std::atomic<int> handed{0};
  (*first)->serve([&](shell::HandOver) { ++handed; });
  // Open the folder and socket to everyone, so that only the peer check stands in the way.
  chmod(home.path().c_str(), 0755);
  chmod(runtime.c_str(), 0755);
  chmod((*first)->socket_path().c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (*first)->socket_path().c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    const char msg[] = R"({"args":["x"],"cwd":"/"})";
    (void)!send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buf[8];
    ssize_t n = read(fd, buf, sizeof buf);
    _exit(n <= 0 ? 0 : 5);  // shut out (closed or reset) without an answer
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "connected, then shut out without an answer";
  // A hand-over of this user still goes through afterwards, and only it arrived.
  chmod(runtime.c_str(), 0700);
  auto second = shell::SingleInstance::create("com.example.si");
  ASSERT_EQ((*second)->acquire({{"launcher"}, "/"}), shell::SingleInstance::Outcome::HandedOver);
  for (int i = 0; i < 200 && handed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(handed, 1);
}

TEST_F(SingleInstanceTest, AnOpenRuntimeFolderIsNotUsed) {
  chmod(runtime.c_str(), 0755);
  auto dir = shell::user_runtime_dir("com.example.si");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_NE(*dir, runtime);
  struct stat st {};
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ---- tray and first run, against stand-ins ----

class RecordingTray final : public shell::Tray {
 public:
  shell::Status build(shell::TraySpec s) override {
    spec = std::move(s);
    return {};
  }
  shell::TraySpec spec;
};

class LauncherLogic : public ::testing::Test {
 protected:
  testing::TempHome home;
  headless::Windows windows;
  headless::Events events{[](std::string_view, const std::string&) {}};
  shell::XdgAutostart autostart{"com.example.logic", "/opt/brimvale/brimvale-launcher", "Brimvale Launcher"};
  headless::Dialogs dialogs{true};
  headless::Notifier notifier{[](std::string_view, std::string_view) {}};
  std::atomic<int> exit_status{-1};
  headless::Lifecycle lifecycle{[this](int s) { exit_status = s; }};
  RecordingTray tray;
  std::unique_ptr<App> make_app(std::vector<std::string> args) {
    return std::make_unique<App>(
        shell::Platform{&windows, &events, &autostart, &dialogs, &notifier, nullptr, &lifecycle, &tray}, args);
  }
};

TEST_F(LauncherLogic, TrayCarriesTheMenuAndTheTemplateImage) {
  auto app = make_app({"brimvale-launcher"});
  ASSERT_TRUE(build_tray(*app).has_value());
  auto& s = tray.spec;
  EXPECT_EQ(s.id, "brimvale-tray");
  EXPECT_EQ(s.tooltip, "Brimvale Launcher");
  ASSERT_EQ(s.menu.size(), 2u);
  EXPECT_EQ(std::tie(s.menu[0].id, s.menu[0].text), std::make_tuple(std::string("tray_open"), std::string("Open Brimvale")));
  EXPECT_EQ(std::tie(s.menu[1].id, s.menu[1].text), std::make_tuple(std::string("tray_quit"), std::string("Quit")));
  EXPECT_FALSE(s.menu_on_left_click);
  EXPECT_TRUE(s.template_image);
  ASSERT_EQ(s.rgba.size(), 5184u);
  bool all_white = true, some_shape = false, some_clear = false;
  for (std::size_t i = 0; i < s.rgba.size(); i += 4) {
    all_white &= s.rgba[i] == 255 && s.rgba[i + 1] == 255 && s.rgba[i + 2] == 255;
    some_shape |= s.rgba[i + 3] == 255;
    some_clear |= s.rgba[i + 3] == 0;
  }
  EXPECT_TRUE(all_white && some_shape && some_clear) << "white, the shape in the alpha channel";

  using E = shell::TrayIconEvent;
  for (E e : {E{E::Kind::Click, E::Button::Left, false}, E{E::Kind::Click, E::Button::Right, true},
              E{E::Kind::Click, E::Button::Middle, true}, E{E::Kind::DoubleClick, E::Button::Left, true},
              E{E::Kind::Enter, E::Button::Left, true}}) {
    s.on_icon(e);
    EXPECT_FALSE(windows.state("main")->visible);
  }
  s.on_menu("tray_other");
  EXPECT_FALSE(windows.state("main")->visible);
  EXPECT_EQ(exit_status, -1);
  s.on_icon(E{E::Kind::Click, E::Button::Left, true});
  EXPECT_TRUE(windows.state("main")->visible);
  windows.request("main", shell::WindowRequest::Hide);
  s.on_menu("tray_open");
  EXPECT_TRUE(windows.state("main")->visible && windows.state("main")->focused);
  s.on_menu("tray_quit");
  EXPECT_EQ(exit_status, 0);
}

TEST_F(LauncherLogic, FirstRunAnswerThatCannotBeSavedIsAskedAgain) {
  auto dir = home.launcher_dir();
  std::filesystem::create_directories(dir / "launcher_settings.json");  // a folder where the file goes
  auto app = make_app({"brimvale-launcher"});
  maybe_first_run_prompt(*app);
  // The answer runs on the dialog's thread: wait for its outcome, the autostart entry.
  for (int i = 0; i < 500 && !std::filesystem::exists(autostart.entry_path()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_FALSE(settings::read().first_run_prompted);
}

}  // namespace
}  // namespace brimvale
