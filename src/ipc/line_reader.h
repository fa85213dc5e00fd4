// Lines of a byte stream, each at most a fixed length: a longer line is skipped as it arrives
// (never held in memory) and reported, and reading goes on with the next one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace brimvale::ipc {

class LineReader {
 public:
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

  struct TooLong {};
  using Item = std::variant<std::string, TooLong>;
  // The next line without its newline (a last line without one counts), or none at the end.
  std::optional<Item> next();

 private:
  bool fill();  // false at the end of the stream or on a read error

  int fd_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace brimvale::ipc
