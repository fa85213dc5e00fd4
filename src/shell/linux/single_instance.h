// One launcher per user: the first start holds a lock and listens on a Unix socket in the user's
// runtime folder; a later start hands its arguments and working folder over through that socket
// and ends. Hand-overs are accepted only from processes of the same user (SO_PEERCRED).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brimvale::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver };

  // `name`: the application identifier (file names of the lock and the socket). A runtime folder
  // that cannot be used safely is an error; the caller then runs unguarded.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> create(std::string name);

  // Becomes the primary instance, or hands `request` over to the running one (waiting up to a few
  // seconds for it to come up when it has only just started).
  std::expected<Outcome, std::string> acquire(const HandOver& request);

  // Primary only: serves hand-overs on a thread of its own; `on_hand_over` runs on that thread.
  void serve(std::function<void(HandOver)> on_hand_over);

  ~SingleInstance();
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance(std::filesystem::path dir, std::string name);
  struct Listener;
  std::filesystem::path dir_, lock_path_, socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::shared_ptr<Listener> listener_;
};

// The folder for per-user runtime files: $XDG_RUNTIME_DIR when it is a folder of this user that
// nobody else may enter, else a private folder under the temporary folder (created 0700 and checked
// to belong to this user, not a symbolic link).
std::expected<std::filesystem::path, std::string> user_runtime_dir(const std::string& name);

}  // namespace brimvale::shell
