// The shell's parts that need no window: the capability policy, asset lookup, the application
// context, the single-instance guard, and the tray and first-run logic against stand-ins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <glib.h>
#include <future>
#include <mutex>
#include <thread>

#include "../core/temp_home.h"
#include "eventually.h"
#include "app/app.h"
#include "build_config.h"
#include "ipc/headless.h"
#include "launcher/run.h"
#include "launcher/tray.h"
#include "settings/settings.h"
#include "shell/context.h"
#include "shell/linux/descriptors.h"
#include "shell/linux/gpu.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/xdg_autostart.h"
#include "shell/linux/process.h"
#include "shell/linux/xdg_open.h"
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
  std::mutex mu;
  std::vector<std::vector<std::string>> handed;  // the arguments of each hand-over, in order
  (*first)->serve([&](shell::HandOver h) {
    std::lock_guard l(mu);
    handed.push_back(std::move(h.args));
  });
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
  // A hand-over of this user still goes through afterwards, and only it arrived: the instance
  // takes one connection after the other, so once this one has come, any before it has too.
  chmod(runtime.c_str(), 0700);
  auto second = shell::SingleInstance::create("com.example.si");
  ASSERT_EQ((*second)->acquire({{"launcher"}, "/"}), shell::SingleInstance::Outcome::HandedOver);
  const auto arrived = [&] {
    std::lock_guard l(mu);
    return !handed.empty() && handed.back() == std::vector<std::string>{"launcher"};
  };
  ASSERT_TRUE(testing::eventually(arrived)) << "the hand-over was acknowledged but never arrived";
  std::lock_guard l(mu);
  EXPECT_EQ(handed, (std::vector<std::vector<std::string>>{{"launcher"}}));
}

// The descriptors this process has open from 3 up.
std::vector<int> open_descriptors_beyond_stdio() {
  std::vector<int> out;
  for (int fd = 3; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) >= 0) out.push_back(fd);
  return out;
}

// The parts of the exec test below, each this binary started as a process of its own with
// BRIMVALE_EXEC_STAGE set: the launcher holding the guard ("holder..."), which replaces its image as
// a self-update's restart does; the new image ("new"); and a program the launcher starts
// ("list:<file>"), which writes down what it inherited. They run before the test framework starts.
[[noreturn]] void run_exec_stage(std::string_view stage) {
  const auto inherited = open_descriptors_beyond_stdio();
  if (stage.starts_with("list:")) {
    std::string text;
    for (int fd : inherited) text += std::to_string(fd) + " ";
    std::string path(stage.substr(5));
    testing::spit(path + ".tmp", text);
    std::filesystem::rename(path + ".tmp", path);
    _exit(0);
  }
  auto si = shell::SingleInstance::create("com.example.si");
  if (!si) {
    std::fprintf(stderr, "%s\n", si.error().c_str());
    _exit(2);
  }
  auto outcome = (*si)->acquire({{"launcher"}, "/"});
  bool primary = outcome && *outcome == shell::SingleInstance::Outcome::Primary;
  if (stage.starts_with("holder")) {
    if (!primary) _exit(3);
    (*si)->serve([](shell::HandOver) {});
    if (stage == "holder-sweeping") {
      // As libraries do: a descriptor without close-on-exec, which the sweep before the exec catches.
      if (open("/dev/null", O_RDONLY) < 0) _exit(4);
      shell::close_on_exec_from(3);
    }
    setenv("BRIMVALE_EXEC_STAGE", "new", 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    execv(self, argv);
    _exit(5);
  }
  for (int fd : inherited) std::fprintf(stderr, "inherited descriptor %d\n", fd);
  std::fprintf(stderr, "new image: %s\n", primary ? "primary" : outcome ? "handed over" : outcome.error().c_str());
  _exit(primary && inherited.empty() ? 0 : 6);
}
[[maybe_unused]] const bool exec_stage = [] {
  if (const char* stage = std::getenv("BRIMVALE_EXEC_STAGE")) run_exec_stage(stage);
  return false;
}();

TEST_F(SingleInstanceTest, TheGuardAndNothingElseCrossesAnExecOfTheLauncher) {
  testing::TempHome scratch;
  auto err = scratch.path() / "stderr";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The guard alone, then with a library's descriptor that the sweep before the exec must catch.
  for (std::string stage : {"holder", "holder-sweeping"}) {
    std::vector<std::string> env_text{"BRIMVALE_EXEC_STAGE=" + stage};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = self;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the holder starts with nothing of ours
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << stage << ": " << testing::slurp(err);
    EXPECT_NE(testing::slurp(err).find("new image: primary"), std::string::npos) << stage << ": " << testing::slurp(err);
  }

  // What the launcher starts (browsers, file managers) gets the standard streams only.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto listing = scratch.path() / "child-fds";
  ASSERT_TRUE(shell::spawn_detached({"env", "BRIMVALE_EXEC_STAGE=list:" + listing.string(), self}, std::chrono::seconds(3))
                  .has_value());
  close(leaked);
  // The child writes its listing aside and renames it into place: once it exists, it is whole.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(listing); })) << "the child never wrote";
  EXPECT_EQ(testing::slurp(listing), "") << "inherited descriptors";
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

// ---- the autostart entry ----

// The entry's groups, keys and Exec argument vector, read back as a desktop reads them: GLib's key
// file, the field codes expanded ("%%" is "%"; the others stand for nothing here), then GLib's
// shell-style split.
struct ReadEntry {
  std::vector<std::string> groups, keys, argv;
};
ReadEntry read_as_a_desktop_does(const std::filesystem::path& entry) {
  ReadEntry out;
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  if (!g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, &err)) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    g_key_file_free(kf);
    return out;
  }
  gchar** groups = g_key_file_get_groups(kf, nullptr);
  for (gchar** g = groups; *g; ++g) out.groups.emplace_back(*g);
  g_strfreev(groups);
  gchar** keys = g_key_file_get_keys(kf, "Desktop Entry", nullptr, nullptr);
  for (gchar** k = keys; k && *k; ++k) out.keys.emplace_back(*k);
  g_strfreev(keys);
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &err);
  g_key_file_free(kf);
  if (!exec) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return out;
  }
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    if (*p != '%') expanded += *p;
    else if (*++p == '%') expanded += '%';
    else if (!*p) break;
  }
  g_free(exec);
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, &err)) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return out;
  }
  out.argv.assign(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

TEST(HardwareGpu, FoundByARenderNodeOrTheNvidiaDevice) {
  testing::TempHome home;
  struct Case {
    std::vector<std::string> files;
    const char* software_switch;
    bool gpu;
  };
  const Case cases[] = {
      {{}, nullptr, false},                              // no dri folder at all (a container, Xvfb)
      {{"dri/card0"}, nullptr, false},                   // a display controller without rendering
      {{"dri/card0", "dri/renderD128"}, nullptr, true},  // a Mesa hardware driver
      {{"nvidiactl"}, nullptr, true},                    // the NVIDIA driver without a DRM node
      {{"dri/renderD128"}, "1", false},                  // software drawing asked for
      {{"dri/renderD128"}, "0", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto dev = home.path() / ("dev" + std::to_string(i));
    std::filesystem::create_directories(dev);
    for (const auto& f : cases[i].files) {
      std::filesystem::create_directories((dev / f).parent_path());
      std::ofstream(dev / f).put('\0');
    }
    if (cases[i].software_switch) setenv("LIBGL_ALWAYS_SOFTWARE", cases[i].software_switch, 1);
    EXPECT_EQ(shell::hardware_gpu_present(dev), cases[i].gpu) << "case " << i;
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }
}

// A link's handler (a browser that xdg-open starts) may run for hours after the launcher has ended:
// on the launcher's own outputs it would hold its terminal, log file or caller's pipe open and fill
// them. What it says at once still reaches the launcher's log.
TEST(Opener, ALinksHandlerSpeaksToOurLogButHoldsNoneOfOurOutputs) {
  testing::TempHome home;
  const auto bin = home.path() / "bin";
  testing::spit(bin / "xdg-open",
                "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                "{ readlink /proc/$$/fd/1 /proc/$$/fd/2; echo $$; } > \"$here/outputs.new\" && mv \"$here/outputs.new\" \"$here/outputs\"\n"
                "echo \"xdg-open: no method available for opening '$1'\" >&2\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  auto target = [](int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  };

  // Our standard error into a file for the call and until the handler's words are passed on.
  const auto log = home.path() / "log";
  const int saved = dup(STDERR_FILENO);
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log_fd, 0);
  dup2(log_fd, STDERR_FILENO);
  const std::string ours[] = {target(STDOUT_FILENO), target(STDERR_FILENO)};
  const auto opened = shell::XdgOpener().open_url("https://example.invalid/a");
  // Its line, marked as its own by its name and pid.
  auto said = [&] {
    std::istringstream theirs(testing::slurp(bin / "outputs"));
    std::string line, pid;
    while (std::getline(theirs, line)) pid = line;
    return "xdg-open[" + pid + "]: xdg-open: no method available for opening 'https://example.invalid/a'\n";
  };
  (void)testing::eventually([&] { return std::filesystem::exists(bin / "outputs") && testing::slurp(log) == said(); });
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(log_fd);
  setenv("PATH", path.c_str(), 1);

  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(std::filesystem::exists(bin / "outputs"));
  EXPECT_EQ(testing::slurp(log), said());
  std::istringstream theirs(testing::slurp(bin / "outputs"));
  for (const auto& our : ours) {  // standard output, then error
    std::string their;
    ASSERT_TRUE(std::getline(theirs, their));
    EXPECT_NE(their, our);
  }
}

// Standard error, into a file for as long as it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& file)
      : saved_(dup(STDERR_FILENO)), fd_(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    dup2(fd_, STDERR_FILENO);
  }
  ~StderrToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fd_);
  }

 private:
  int saved_, fd_;
};

// What an opened program says is outside text: in our log each of its lines is marked as its own
// and shows its control characters escaped, so it can neither steer the terminal nor pass for a
// line of the launcher's own (a forged "[date][time][brimvale][WARN]" line).
TEST(Opener, WhatAnOpenedProgramSaysReachesOurLogEscapedAndMarkedAsItsOwn) {
  testing::TempHome home;
  const std::string script =
      "echo \"pid $$\"\n"
      "printf 'plain\\n\\033[31mred\\033[0m\\n\\r[2026-12-18][12:00:00][brimvale][WARN] forged\\n'\n"
      "printf 'c1 \\302\\233 del \\177 bell \\007 back\\bspace\\n'\n"
      "printf '\\n[2026-12-18][12:00:00][brimvale][WARN] forged too'\n"
      "exit 3\n";
  const std::vector<std::string> argv{"sh", "-c", script};
  auto expected = [](const std::string& pid) {
    std::string out;
    for (std::string line : {"pid " + pid, std::string("plain"), std::string("\\x1b[31mred\\x1b[0m"),
                             std::string("\\r[2026-12-18][12:00:00][brimvale][WARN] forged"),
                             std::string("c1 \\u009b del \\x7f bell \\x07 back\\x08space"), std::string(),
                             std::string("[2026-12-18][12:00:00][brimvale][WARN] forged too")})
      out += "sh[" + pid + "]: " + line + "\n";
    return out;
  };
  auto pid_in = [](const std::string& logged) {
    const auto start = logged.find("pid ");
    return start == std::string::npos ? std::string() : logged.substr(start + 4, logged.find('\n', start) - start - 4);
  };

  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "spawn_detached_checked" : "spawn_detached");
    const auto log = home.path() / (checked ? "checked.log" : "detached.log");
    std::expected<void, std::string> result;
    {
      StderrToFile into(log);
      // The time allowed is only a backstop: the program ends at once, and so does its output.
      result = checked ? shell::spawn_detached_checked(argv, testing::kBackstop)
                       : shell::spawn_detached(argv, testing::kBackstop);
      if (!checked) (void)testing::eventually([&] { return testing::slurp(log).ends_with("forged too\n"); });
    }
    const std::string logged = testing::slurp(log);
    EXPECT_EQ(logged, expected(pid_in(logged)));
    for (char raw : {'\x1b', '\r', '\x7f', '\x07', '\x08'}) EXPECT_EQ(logged.find(raw), std::string::npos) << int(raw);
    EXPECT_EQ(logged.find("\xC2\x9B"), std::string::npos);
    // The command's own error, the program's last line, is escaped as ever.
    if (checked) EXPECT_EQ(result, std::unexpected(std::string("[2026-12-18][12:00:00][brimvale][WARN] forged too")));
    else EXPECT_TRUE(result.has_value());
  }
}

// The processes whose parent this process is, zombies included.
std::vector<pid_t> our_children() {
  std::vector<pid_t> out;
  const auto self = std::to_string(getpid());
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::slurp(entry.path() / "stat");  // "pid (comm) state ppid ..."
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    if (rest >> state >> ppid && ppid == self) out.push_back(std::stoi(name));
  }
  return out;
}

std::size_t entries(const char* dir) {
  std::error_code ec;
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir, ec), std::filesystem::directory_iterator()));
}

// A file manager or browser runs on for hours: the launcher holds no thread for each one it
// opened (one watcher serves them all), and reaps every one, and its relay, when it ends.
TEST(Opener, ProgramsThatRunOnHoldNoThreadOfOursEachAndAreReapedWhenTheyEnd) {
  testing::TempHome home;
  // Each stand-in sleeps until it reads a line from this FIFO. Opened for reading and writing, it
  // never blocks an open, and the lines wait in it for the stand-ins that have not got that far.
  const auto fifo = home.path() / "go";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int go = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(go, 0);
  ASSERT_TRUE(our_children().empty());
  const auto threads_before = entries("/proc/self/task");
  const auto fds_before = entries("/proc/self/fd");

  // Half through the links' way (nothing waited for), half through the folders' (a grace to fail
  // in, past which the program is at work).
  constexpr int kOpens = 140;
  const std::vector<std::string> argv{"sh", "-c", "exec 3<>\"$0\" && read line <&3", fifo.string()};
  std::size_t most_threads = 0;
  for (int i = 0; i < kOpens; ++i) {
    const auto opened = i % 2 ? shell::spawn_detached(argv, testing::kBackstop)
                              : shell::spawn_detached_checked(argv, std::chrono::milliseconds(1));
    ASSERT_TRUE(opened.has_value()) << i << ": " << opened.error();
    most_threads = std::max(most_threads, entries("/proc/self/task"));
  }
  // Every one is running, with its relay: nothing has told them to go yet.
  EXPECT_EQ(our_children().size(), 2u * kOpens);
  EXPECT_LE(most_threads, threads_before + 1) << "threads held for programs that run on";

  const std::string lines(kOpens, '\n');
  ASSERT_EQ(write(go, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  EXPECT_TRUE(testing::eventually([] { return our_children().empty(); }))
      << our_children().size() << " children of ours left, zombies or running";
  // Forgotten once ended: only the watcher's own two descriptors stay.
  EXPECT_TRUE(testing::eventually([&] { return entries("/proc/self/fd") <= fds_before + 2; }))
      << entries("/proc/self/fd") - fds_before << " descriptors more than before";
  EXPECT_LE(entries("/proc/self/task"), threads_before + 1);
  close(go);
}

TEST(AutostartEntry, StartsTheLauncherAtAnyPathThatCanBeWrittenDown) {
  testing::TempHome home;
  for (std::string path : {"/opt/Brimvale Games/brimvale-launcher", "/opt/it's \"quoted\"/launcher",
                           "/opt/back\\slash\\/x\\\\y", "/opt/$HOME/${PATH}/launcher", "/opt/`id`/$(id)/launcher",
                           "/opt/100% %f %u %%/launcher", "/opt/a\nHidden=true\nExec=/bin/false\n/launcher",
                           "/opt/tab\there/cr\rhere/launcher", "/opt/ünïcødé;#[x]=y/launcher", "/opt/end\\"}) {
    shell::XdgAutostart autostart{"com.example.exec", path, "Brimvale Launcher"};
    ASSERT_TRUE(autostart.enable().has_value()) << path;
    auto entry = read_as_a_desktop_does(autostart.entry_path());
    EXPECT_EQ(entry.groups, std::vector<std::string>{"Desktop Entry"}) << path;
    EXPECT_EQ(entry.keys, (std::vector<std::string>{"Type", "Version", "Name", "Exec", "Terminal",
                                                    "X-GNOME-Autostart-enabled"}))
        << "nothing in the path adds a key: " << path;
    EXPECT_EQ(entry.argv, (std::vector<std::string>{path, "--minimized"}));
    EXPECT_TRUE(autostart.is_enabled().value_or(false)) << path;
  }
  // A path the format cannot carry is refused, and no entry is written.
  for (std::string path : {"/opt/\x01/launcher", "/opt/esc\x1b[0m/launcher", "/opt/del\x7f", "/opt/\xff\xfe/launcher"}) {
    shell::XdgAutostart autostart{"com.example.refused", path, "Brimvale Launcher"};
    auto r = autostart.enable();
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_TRUE(r.error().starts_with("the launcher's path cannot be written into an autostart entry")) << r.error();
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
  }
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
  dialogs.settle();  // the answer runs on the dialog's thread
  EXPECT_TRUE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_FALSE(settings::read().first_run_prompted);
}

}  // namespace
}  // namespace brimvale
