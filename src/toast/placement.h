// Where the toast popup goes: its size bounded, and its place in the bottom-right corner of a
// monitor, 16 logical pixels from the right edge and 56 from the bottom, never left of or above the
// monitor's origin.
#pragma once

#include <cstdint>

#include "shell/platform.h"

namespace brimvale::toast {

inline constexpr double kMaxWidth = 368, kMaxHeight = 392, kMinSide = 1;
inline constexpr double kRightMargin = 16, kBottomMargin = 56;

struct Size {
  double width = 0, height = 0;  // logical pixels
  bool operator==(const Size&) const = default;
};

struct Position {
  std::int32_t x = 0, y = 0;  // physical pixels
  bool operator==(const Position&) const = default;
};

// A side that is not a finite number takes its maximum; any other is held between 1 and it.
Size bounded_size(double width, double height);

Position corner_position(const shell::Monitor& m, Size popup);

}  // namespace brimvale::toast
