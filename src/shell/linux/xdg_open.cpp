#include "shell/linux/xdg_open.h"

#include "fs/os_error.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace brimvale::shell {

Status spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // The child gets the standard streams and nothing else, whatever a library left open without
  // close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fs::os_error_text(rc));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool is_openable_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "mailto" || scheme == "tel") return url.size() > colon + 1;
  return (scheme == "http" || scheme == "https") && url.substr(colon).starts_with("://") && url.size() > colon + 3;
}

Status XdgOpener::open_folder(const std::filesystem::path& folder) {
  // "--" is not understood by xdg-open; an absolute path can never be taken for an option.
  auto p = folder.is_absolute() ? folder : std::filesystem::absolute(folder);
  return spawn_detached({"xdg-open", p.string()});
}

Status XdgOpener::open_url(std::string_view url) {
  if (!is_openable_url(url)) return std::unexpected(std::string("only http, https, mailto and tel links can be opened"));
  return spawn_detached({"xdg-open", std::string(url)});
}

}  // namespace brimvale::shell
