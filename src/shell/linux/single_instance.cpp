/*
 * Decides by a non-blocking flock whether this process is the primary instance, and carries one
 * JSON message from a later start to the primary over a Unix socket. create() settles the paths,
 * acquire() either binds and listens or connects and sends, and serve() then accepts on a detached
 * thread. The sender closes its writing side to mark the end of the message, and the primary
 * replies "ok\n" once it has parsed it. serve() does nothing unless acquire() has left a listening
 * socket.
 */
#include "shell/linux/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "fs/os_error.h"

namespace brimvale::shell {

namespace {

constexpr std::size_t kMaxRequest = 256 * 1024;
constexpr auto kConnectPatience = std::chrono::seconds(5);

// The default argument is evaluated at the call, so errno must still be that of the failed
// operation; where another call comes between, the saved value is passed in.
std::string os_error(std::string_view what, int err = errno) {
  return fmt::format("{}: {}", what, fs::os_error_text(err));
}

// lstat does not follow a symbolic link, so a link fails S_ISDIR even when its target would pass.
// Mode 0700 passes; 0750 leaves 050 under the mask and is refused.
bool private_dir_of_mine(const std::filesystem::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// Bounds each single send or recv, not the whole exchange; one that runs out fails like any other
// socket error.
void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool peer_is_me(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would by
    // default end the process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, at most `limit` bytes.
std::expected<std::string, std::string> read_to_end(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("read"));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after the append, so `out` can pass the limit by at most one buffer; exactly `limit`
    // bytes are still accepted.
    if (out.size() > limit) return std::unexpected(std::string("hand-over too large"));
  }
}

sockaddr_un address_of(const std::filesystem::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_runtime_dir(const std::string& name) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && private_dir_of_mine(xdg)) return xdg;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, getuid());
  // A folder that already exists is no failure here: the check that follows decides whether it may
  // be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("create " + dir.string()));
  if (!private_dir_of_mine(dir)) return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
  return dir;
}

struct SingleInstance::Listener {
  int fd = -1;
  std::function<void(HandOver)> on_hand_over;
};

SingleInstance::SingleInstance(std::filesystem::path dir, std::string name)
    : dir_(std::move(dir)), lock_path_(dir_ / (name + ".lock")), socket_path_(dir_ / (name + ".sock")) {}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::create(std::string name) {
  auto dir = user_runtime_dir(name);
  if (!dir) return std::unexpected(dir.error());
  std::unique_ptr<SingleInstance> si(new SingleInstance(*dir, name));
  // Equality is refused too, since the terminating zero needs a byte: with the 108 bytes of Linux,
  // 107 characters fit. address_of would otherwise cut the path short silently.
  if (sizeof(sockaddr_un::sun_path) <= si->socket_path_.native().size())
    return std::unexpected("socket path too long: " + si->socket_path_.string());
  return si;
}

std::expected<SingleInstance::Outcome, std::string> SingleInstance::acquire(const HandOver& request) {
  lock_fd_ = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return std::unexpected(os_error("open " + lock_path_.string()));
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // The lock is ours for the life of the process: any socket file left is a dead instance's.
    unlink(socket_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return std::unexpected(os_error("socket"));
    auto addr = address_of(socket_path_);
    // bind creates the socket file under the umask, so this keeps group and others out from the
    // start. The mask belongs to the whole process, hence it is put back at once.
    mode_t old = umask(077);
    int rc = bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0) return std::unexpected(os_error("bind " + socket_path_.string()));
    if (listen(listen_fd_, 8) != 0) return std::unexpected(os_error("listen"));
    return Outcome::Primary;
  }
  if (errno != EWOULDBLOCK) return std::unexpected(os_error("lock " + lock_path_.string()));
  close(lock_fd_);
  lock_fd_ = -1;

  nlohmann::json msg{{"args", request.args}, {"cwd", request.cwd}};
  // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw
  // on such an argument.
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("socket"));
    auto addr = address_of(socket_path_);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::expected<Outcome, std::string> result = std::unexpected(std::string("the running instance did not answer"));
      if (!peer_is_me(fd)) result = std::unexpected(std::string("the instance socket belongs to another user"));
      else {
        set_timeout(fd, 5);
        // The primary reads until end of file, so without this shutdown it would wait for more
        // until its timeout. The other direction stays open for the answer.
        if (write_all(fd, text) && shutdown(fd, SHUT_WR) == 0) {
          auto answer = read_to_end(fd, 64);
          if (answer && *answer == "ok\n") result = Outcome::HandedOver;
        }
      }
      close(fd);
      return result;
    }
    // Saved first because close may overwrite errno.
    int err = errno;
    close(fd);
    // The first instance holds the lock but may not be listening yet.
    if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(os_error("connect to the running instance", err));
    std::this_thread::sleep_for(pause);
    // Waits run 5, 10, 20, 40, 80, then 100 ms each until the deadline.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

void SingleInstance::serve(std::function<void(HandOver)> on_hand_over) {
  if (listen_fd_ < 0 || listener_) return;
  // Shared with the thread, so the descriptor number and callback outlive this object if it is
  // destroyed first.
  listener_ = std::make_shared<Listener>(Listener{listen_fd_, std::move(on_hand_over)});
  std::thread([l = listener_] {
    for (;;) {
      int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        close(l->fd);  // the socket was shut down: the instance is going away
        return;
      }
      if (!peer_is_me(fd)) {  // another user's process: not a word, not a hand-over
        close(fd);
        continue;
      }
      // Connections are served one after another, so a silent peer holds up the rest until this
      // runs out.
      set_timeout(fd, 2);
      auto text = read_to_end(fd, kMaxRequest);
      HandOver h;
      bool ok = false;
      if (text) {
        // With exceptions off, malformed text gives a discarded value, which is_object() rejects.
        auto j = nlohmann::json::parse(*text, nullptr, false);
        if (j.is_object() && j.contains("args") && j["args"].is_array()) {
          for (auto& a : j["args"])
            if (a.is_string()) h.args.push_back(a.get<std::string>());
          if (j.contains("cwd") && j["cwd"].is_string()) h.cwd = j["cwd"].get<std::string>();
          ok = true;
        }
      }
      // Answered before the callback runs, so the sender does not wait for it: "ok" means the
      // request was received, not acted on.
      if (ok) write_all(fd, "ok\n");
      close(fd);
      if (ok) l->on_hand_over(std::move(h));
    }
  }).detach();
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    // Wakes a blocked accept with an error, on which the serving thread closes the descriptor
    // itself.
    shutdown(listen_fd_, SHUT_RDWR);
    if (!listener_) close(listen_fd_);  // the serving thread may still be inside accept()
    unlink(socket_path_.c_str());
  }
  // Released last: were the lock free before the unlink, a new primary could bind its socket and
  // have that file removed.
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace brimvale::shell
