#include "log/rotating_file.h"

#include <ctime>
#include <fmt/format.h>
#include <system_error>

namespace brimvale::log {

RotatingFile::RotatingFile(std::filesystem::path dir, std::string base, std::uint64_t limit)
    : dir_(std::move(dir)), base_(std::move(base)), limit_(limit) {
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
  if (size_ > 0 && size_ + n > limit_) rotate();
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
  size_ += n;
}

void RotatingFile::flush() {
  std::lock_guard lock(mu_);
  if (file_) std::fflush(file_);
}

void RotatingFile::rotate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::string stamp = fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Two rotations within one second must not overwrite each other: add a counter.
  std::filesystem::path target = dir_ / fmt::format("{}_{}.log", base_, stamp);
  std::error_code ec;
  for (int k = 1; std::filesystem::exists(target, ec) || ec; ++k) target = dir_ / fmt::format("{}_{}_{}.log", base_, stamp, k);
  std::fclose(file_);
  file_ = nullptr;
  std::filesystem::rename(live_path(), target, ec);
  // If the move failed the live file is simply continued: nothing is ever truncated.
  file_ = std::fopen(live_path().c_str(), "ae");
  auto sz = std::filesystem::file_size(live_path(), ec);
  size_ = ec ? 0 : sz;
}

}  // namespace brimvale::log
