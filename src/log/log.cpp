#include "log/log.h"

#include <array>
#include <ctime>
#include <memory>
#include <mutex>

#include "build_config.h"
#include "config/paths.h"
#include "log/rotating_file.h"
#include "net/secrets.h"
#include "text/printable.h"

namespace brimvale::log {

namespace {

struct Sinks {
  std::mutex mu;  // guards the console and swapping the file
  std::FILE* console = stdout;
  std::shared_ptr<RotatingFile> file;
};

Sinks& sinks() {
  static auto* s = new Sinks;  // never destroyed: threads may log while the process exits
  return *s;
}

// Library targets held at Warn (HTTP client and engine, HTTP/2, TLS, windowing and web view).
constexpr std::array<std::string_view, 8> kWarnTargets = {"curl", "nghttp2", "openssl", "ssl", "gtk", "gdk", "glib", "webkit"};

// The build's branch tokens are never written, whatever a line quotes: a field of a service's reply
// (a release's version or address) may echo the token its request carried.
const net::Secrets& branch_tokens() {
  static const net::Secrets tokens =
      net::Secrets().add(build_config::test_branch_token).add(build_config::dev_branch_token);
  return tokens;
}

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    default: return "TRACE";
  }
}

}  // namespace

Level max_level_for(std::string_view target) {
  for (auto t : kWarnTargets)
    if (target == t || (target.starts_with(t) && target.size() > t.size() && target[t.size()] == ':')) return Level::Warn;
  return Level::Info;
}

void init(Options options) {
  auto dir = options.dir ? *options.dir : config::logs_dir();
  auto file = std::make_shared<RotatingFile>(dir, "launcher", options.max_file_bytes);
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  s.console = options.console;
  s.file = file->ok() ? std::move(file) : nullptr;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level));
  line.reserve(line.size() + message.size());
  text::append_escaped(line, message);
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) > static_cast<int>(max_level_for(target))) return;
  std::string line = format_line(std::chrono::system_clock::now(), level, target, branch_tokens().hide(message));
  auto& s = sinks();
  std::shared_ptr<RotatingFile> file;
  {
    std::lock_guard lock(s.mu);
    if (s.console) {
      std::fwrite(line.data(), 1, line.size(), s.console);
      std::fputc('\n', s.console);
      std::fflush(s.console);
    }
    file = s.file;
  }
  if (file) file->write_line(line);
}

}  // namespace brimvale::log
