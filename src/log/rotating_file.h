// A log file that is moved to a dated name ("launcher_YYYY-MM-DD_HH-MM-SS.log", UTC) when a write
// would take it past its size limit. Rotated files are never deleted or overwritten. A rotation
// that fails (a folder that cannot be read, a name the system refuses) never stops a write: the
// open file goes on, and rotation is tried again after another limit's worth of lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace brimvale::log {

class RotatingFile {
 public:
  RotatingFile(std::filesystem::path dir, std::string base, std::uint64_t limit);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  bool ok() const { return file_ != nullptr; }
  // Writes one whole line (the newline is added here).
  void write_line(std::string_view line);
  void flush();

 private:
  void rotate();
  std::filesystem::path live_path() const;

  std::filesystem::path dir_;
  std::string base_;
  std::uint64_t limit_;
  std::uint64_t rotate_at_;  // the limit, or later after a failed rotation
  std::uint64_t size_ = 0;
  std::FILE* file_ = nullptr;
  std::mutex mu_;
};

}  // namespace brimvale::log
