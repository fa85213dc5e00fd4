// The launcher's one log stream: every module logs through these functions under its own target
// (module path). Lines go to standard output (or another stream) and to a size-rotated file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Module targets of the back end.
namespace target {
inline constexpr std::string_view root = "brimvale";
inline constexpr std::string_view settings = "brimvale::settings";
inline constexpr std::string_view install = "brimvale::install";
inline constexpr std::string_view update = "brimvale::update";
inline constexpr std::string_view launch = "brimvale::launch";
inline constexpr std::string_view playtime = "brimvale::playtime";
inline constexpr std::string_view auth = "brimvale::auth";
inline constexpr std::string_view news = "brimvale::news";
inline constexpr std::string_view push = "brimvale::push";
inline constexpr std::string_view chat = "brimvale::chat";
inline constexpr std::string_view toast = "brimvale::toast";
}  // namespace target

struct Options {
  std::FILE* console = stdout;                 // nullptr: no console sink
  std::optional<std::filesystem::path> dir;    // default: logs_dir(); the file is "launcher.log"
  std::uint64_t max_file_bytes = 5'000'000;
};

// Sets up the sinks: creates the folder and opens the live file. Safe to call again (tests).
// A folder or file that cannot be made leaves only the console sink; that is not reported.
void init(Options options = {});

// Lowest level written for a target: the libraries' targets (HTTP, TLS, windowing, web view) are
// held at Warn, everything else at Info.
Level max_level_for(std::string_view target);

inline std::atomic<int> g_max_level{static_cast<int>(Level::Info)};

inline bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message);

// The formatted line as both sinks write it, without the newline. Control characters in the
// message are escaped so that one record is always one line.
std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}

// Quotes a text for a log line the way a debug print would: double quotes, with quotes and
// backslashes escaped.
std::string quoted(std::string_view s);

}  // namespace brimvale::log
