// Fixture paths, temporary folders and file helpers shared by the zip tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "zip/zip.h"

namespace brimvale::zip::test {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) {
  fs::path path = fs::path(ZIP_FIXTURES_DIR) / name;
  if (!fs::exists(path))
    ADD_FAILURE() << path << " is missing: run scripts/make-zip-fixtures " << ZIP_FIXTURES_DIR
                  << " (ctest does this first)";
  return path;
}

// The entries of an archive as a list (the archive itself holds none).
inline std::vector<Entry> entries_of(const Archive& archive) {
  std::vector<Entry> out;
  auto walked = archive.for_each_entry([&](std::size_t, Entry&& e) -> std::expected<void, Error> {
    out.push_back(std::move(e));
    return {};
  });
  EXPECT_TRUE(walked) << walked.error().message();
  return out;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zip-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What `body` returns, computed in a child process, for limits the test process must not take on;
// a child that dies instead says so.
inline std::string in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string outcome = body();
    (void)!::write(pipe_fds[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string outcome;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) outcome.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child died with signal " + std::to_string(WTERMSIG(status));
  return outcome;
}

// Every regular file and link below `root`, relative, with its content or link target.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      tree[rel] = read_file(it->path());
    else
      tree[rel + "/"] = "";
  }
  return tree;
}

}  // namespace brimvale::zip::test
