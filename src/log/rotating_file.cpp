#include "log/rotating_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <system_error>

namespace brimvale::log {

RotatingFile::RotatingFile(std::filesystem::path dir, std::string base, std::uint64_t limit)
    : dir_(std::move(dir)), base_(std::move(base)), limit_(limit), rotate_at_(limit) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  file_ = std::fopen(live_path().c_str(), "ae");
  if (file_) {
    auto sz = std::filesystem::file_size(live_path(), ec);
    size_ = ec ? 0 : sz;
  }
}

RotatingFile::~RotatingFile() {
  if (file_) std::fclose(file_);
}

std::filesystem::path RotatingFile::live_path() const { return dir_ / (base_ + ".log"); }

void RotatingFile::write_line(std::string_view line) {
  std::lock_guard lock(mu_);
  if (!file_) return;
  std::uint64_t n = line.size() + 1;
  if (size_ > 0 && size_ + n > rotate_at_) rotate();
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
  size_ += n;
}

void RotatingFile::flush() {
  std::lock_guard lock(mu_);
  if (file_) std::fflush(file_);
}

namespace {

enum class Move { Done, Taken, Failed };

// Moves `from` to `to` unless `to` exists, atomically where the file system can refuse to replace.
Move move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Move::Done;
  if (errno == EEXIST) return Move::Taken;
  if (errno != EINVAL && errno != ENOSYS) return Move::Failed;
  // A file system without that flag: look first (only this process writes these names).
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return Move::Taken;
  if (errno != ENOENT) return Move::Failed;
  return std::rename(from.c_str(), to.c_str()) == 0 ? Move::Done : Move::Failed;
}

// Rotations within one second get a counter; past this many, something else is wrong.
constexpr int kMaxNamesPerSecond = 100;

}  // namespace

void RotatingFile::rotate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  const std::string stamp = fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  Move moved = Move::Taken;
  int err = EEXIST;
  for (int k = 0; k < kMaxNamesPerSecond && moved == Move::Taken; ++k) {
    const auto target = dir_ / (k == 0 ? fmt::format("{}_{}.log", base_, stamp) : fmt::format("{}_{}_{}.log", base_, stamp, k));
    moved = move_unless_taken(live_path(), target);
    err = errno;
  }
  std::FILE* fresh = nullptr;
  if (moved == Move::Done && !(fresh = std::fopen(live_path().c_str(), "ae"))) err = errno;
  if (!fresh) {
    // Nothing is lost and nobody waits: the open file goes on (under its new name when only the
    // reopening failed), and the next try comes after another limit's worth of lines.
    rotate_at_ = size_ + limit_;
    std::string note = fmt::format("log: could not rotate {}: {}; writing on", live_path().string(), std::strerror(err));
    std::fwrite(note.data(), 1, note.size(), file_);
    std::fputc('\n', file_);
    size_ += note.size() + 1;
    return;
  }
  std::fclose(file_);
  file_ = fresh;
  std::error_code ec;
  auto sz = std::filesystem::file_size(live_path(), ec);
  size_ = ec ? 0 : sz;
  rotate_at_ = limit_;
}

}  // namespace brimvale::log
