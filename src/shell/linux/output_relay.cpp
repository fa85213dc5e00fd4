#include "shell/linux/output_relay.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <memory>
#include <new>
#include <string_view>
#include <unistd.h>

#include "shell/linux/watcher.h"
#include "text/printable.h"

namespace brimvale::shell {

namespace {

// Of what the program writes only the end is kept (its last line may be the error).
constexpr std::size_t kKeptBytes = 64 * 1024;

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

// Each line of what the program said as a line of ours: "whose: " and the line with its control
// characters escaped ("…" first where the start was dropped). Written some lines at a time, at most
// PIPE_BUF bytes a write where the lines allow: a pipe never mixes them with another writer's.
void write_marked(std::string_view said, std::string_view whose, bool cut) {
  if (said.empty()) return;
  if (said.back() == '\n') said.remove_suffix(1);
  std::string out, marked;
  for (bool first = true;; first = false) {
    const auto end = said.find('\n');
    const std::string_view line = said.substr(0, end);
    marked.assign(whose);
    marked += ": ";
    if (first && cut) marked += "\xE2\x80\xA6";
    marked += text::printable_excerpt(line, line.size());  // a character per byte at most: never cut
    marked += '\n';
    if (!out.empty() && out.size() + marked.size() > PIPE_BUF) {
      write_all(STDERR_FILENO, out);
      out.clear();
    }
    out += marked;
    if (end == std::string_view::npos) break;
    said.remove_prefix(end + 1);
  }
  write_all(STDERR_FILENO, out);
}

}  // namespace

// The program's output to /dev/null, with nothing coming back.
OutputRelay OutputRelay::nothing_back() { return OutputRelay(::open("/dev/null", O_WRONLY | O_CLOEXEC), -1); }

OutputRelay OutputRelay::start() {
  int input[2], back[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return nothing_back();
  if (::pipe2(back, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return nothing_back();
  }
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::expected<Child, std::error_code> relay = std::unexpected(std::error_code(errno, std::generic_category()));
  if (null >= 0) {
    // "warn-nopipe": a copy to a pipe that nobody reads any more is dropped without a word, SIGPIPE
    // ignored, while the copy to /dev/null keeps the relay reading.
    SpawnSpec spec{{"tee", "--output-error=warn-nopipe", "/dev/null"}, true, std::nullopt};
    spec.detach = true;  // no signal meant for us (Ctrl+C, a terminal's hang-up) ends the relay
    spec.stdin_fd = input[0];
    spec.stdout_fd = back[1];
    spec.stderr_fd = null;
    relay = spawn(spec);
    ::close(null);
  }
  ::close(input[0]);
  ::close(back[1]);
  if (!relay) {
    ::close(input[1]);
    ::close(back[0]);
    return nothing_back();
  }
  reap_in_background(*relay);  // it ends when the program's output does
  return OutputRelay(input[1], back[0]);
}

OutputRelay::~OutputRelay() {
  close_if_open(program_end_);
  close_if_open(our_end_);
}

void OutputRelay::program_started() { close_if_open(std::exchange(program_end_, -1)); }

bool OutputRelay::read_some() {
  char chunk[16 * 1024];
  ssize_t n;
  do n = ::read(our_end_, chunk, sizeof chunk);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;  // every copy of the program's end is closed
  kept_.append(chunk, static_cast<std::size_t>(n));
  if (kept_.size() > 2 * kKeptBytes) {
    kept_.erase(0, kept_.size() - kKeptBytes);
    cut_ = true;
  }
  return true;
}

void OutputRelay::read_until(std::chrono::steady_clock::time_point deadline, int stop) {
  if (our_end_ < 0) return;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;  // a program that writes on is not read past the deadline
    pollfd p[2] = {{our_end_, POLLIN, 0}, {stop, POLLIN, 0}};
    const int r = ::poll(p, stop >= 0 ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || p[1].revents != 0) break;
    if (!read_some()) break;
  }
}

std::string OutputRelay::pass_on(std::string_view whose) {
  close_if_open(std::exchange(our_end_, -1));
  std::string said = std::move(kept_);
  bool cut = cut_;
  if (said.size() > kKeptBytes) {
    said.erase(0, said.size() - kKeptBytes);
    cut = true;
  }
  write_marked(said, whose, cut);
  return said;
}

// A relay read by the watcher's thread until its deadline or the end of the program's output.
class RelayReading final : public Watched {
 public:
  RelayReading(OutputRelay relay, Clock::time_point deadline, std::string whose)
      : relay_(std::move(relay)), deadline_(deadline), whose_(std::move(whose)) {}
  int fd() const override { return relay_.our_end_; }
  Clock::time_point deadline() const override { return deadline_; }
  bool on_ready() override {
    if (relay_.read_some()) return true;
    relay_.pass_on(whose_);
    return false;
  }
  void on_given_up() override { relay_.pass_on(whose_); }

 private:
  OutputRelay relay_;
  Clock::time_point deadline_;
  std::string whose_;
};

void OutputRelay::pass_on_in_background(std::chrono::steady_clock::time_point deadline, std::string whose) && {
  if (our_end_ < 0) return;  // nothing comes back
  std::unique_ptr<RelayReading> reading;
  try {
    reading = std::make_unique<RelayReading>(std::move(*this), deadline, std::move(whose));
  } catch (const std::bad_alloc&) {  // let go: the program's output is dropped
    return;
  }
  watch_in_background(std::move(reading));
}

}  // namespace brimvale::shell
