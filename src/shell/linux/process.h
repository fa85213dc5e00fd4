// Child processes, started one way everywhere: posix_spawn with an argument vector (never a shell
// string), default signal handling and an empty signal mask in the child, and no descriptor of ours
// but standard input, output and error inherited. A child's status is collected only through its
// Child (waitpid on its own pid); nothing in the process handles SIGCHLD.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace brimvale::shell {

struct SpawnSpec {
  // argv[0] is the program: a path, or with `search_path` a name looked up on PATH.
  std::vector<std::string> argv;
  bool search_path = false;
  std::optional<std::filesystem::path> cwd;  // none: the caller's
  int stdout_fd = -1;                        // the child's standard output; -1: this process's
  int stderr_fd = -1;                        // the child's standard error; -1: this process's
  // A child that is to outlive this process: it gets a session of its own (no signal meant for
  // ours, a terminal's hang-up included, reaches it) and /dev/null for standard input (it holds
  // nothing of ours open).
  bool detach = false;
  // The child's standard input; -1: this process's, or /dev/null for a detached child.
  int stdin_fd = -1;
};

// How a child ended: its exit status, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;
  // The exit status 0..255, -1 for a child ended by a signal.
  int exit_code() const { return code ? *code : -1; }
};

class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // Without blocking: none while the child runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Waits at most `timeout`: the status as soon as the child has ended, none when it still runs
  // then. Blocks in poll() on a pidfd, so the end is seen when it happens; where the kernel has no
  // pidfds (before 5.3) it sleeps the timeout and asks again.
  std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds timeout);
  std::expected<ExitStatus, std::error_code> wait();
  // A descriptor that becomes readable when the child ends (close-on-exec, the caller's to
  // close); -1 where the kernel has no pidfds (before 5.3). Only while the child is unreaped.
  int open_pidfd() const;

 private:
  pid_t pid_;
};

std::expected<Child, std::error_code> spawn(const SpawnSpec& spec);

// Reaps the child when it ends, so that it does not stay a zombie: the one watcher thread
// (watcher.h) waits for it with every other, by a pidfd. Where the kernel has no pidfds (before
// 5.3) or the watcher cannot be had, a thread of its own waits for it; with no thread to spare
// either it stays a zombie until this process ends.
void reap_in_background(Child child);

// Starts a program found on PATH, detached (see SpawnSpec), and reaps it in the background; the
// caller never waits for it. Its standard output and error go through a relay of their own
// (output_relay.h), never to this process's: the end of what it writes within `passed_on` is
// passed on to this process's standard error, escaped and marked as its own (see
// OutputRelay::pass_on), and what it writes after that is discarded. The watcher thread does the
// reading and the reaping: no thread is held for it, however long it runs.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds passed_on);

// Starts a program like spawn_detached, but gives it `grace` to fail: one that ends within it with
// a status other than 0, or by a signal, is the error, told in its own words (the last line it
// wrote) when it gave any. One still running then is taken to be at work and left to run, reaped
// in the background. The end of what it wrote during the grace period is passed on to this
// process's standard error, as spawn_detached does, before the call returns; what it writes after
// it is discarded, and it writes on undisturbed when this process has ended.
std::expected<void, std::string> spawn_detached_checked(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds grace);

// A program by name: the file beside this process's executable when there is an executable one,
// else the bare name (to be looked up on PATH).
std::filesystem::path beside_executable_or_path(std::string_view name);

// Replaces this process's image with `program` run with `argv`: every descriptor above standard
// error is closed on the way and the calling thread's signal mask cleared. Returns only on failure.
std::error_code exec_replace(const std::filesystem::path& program, const std::vector<std::string>& argv);

// Children this process has at start-up can only come from an image it replaced (a restart): they
// are reaped in the background (reap_in_background) as they end.
void reap_inherited_children();

}  // namespace brimvale::shell
