#include "toast/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brimvale::toast {

namespace {

double bounded(double v, double max) { return std::isfinite(v) ? std::clamp(v, kMinSide, max) : max; }

// Logical to physical pixels, rounded half away from zero and held within [lo, hi].
std::int64_t physical(double logical, double scale, double lo, double hi) {
  const double v = std::round(logical * scale);
  if (!(v >= lo)) return static_cast<std::int64_t>(lo);  // NaN included
  return static_cast<std::int64_t>(std::min(v, hi));
}

}  // namespace

Size bounded_size(double width, double height) { return {bounded(width, kMaxWidth), bounded(height, kMaxHeight)}; }

// In 64-bit arithmetic: a huge scale factor or monitor cannot wrap a coordinate around.
Position corner_position(const shell::Monitor& m, Size popup) {
  constexpr double kI32Min = std::numeric_limits<std::int32_t>::min(), kI32Max = std::numeric_limits<std::int32_t>::max();
  const double s = m.scale_factor;
  const std::int64_t pw = physical(popup.width, s, 0, std::numeric_limits<std::uint32_t>::max());
  const std::int64_t ph = physical(popup.height, s, 0, std::numeric_limits<std::uint32_t>::max());
  const std::int64_t gx = physical(kRightMargin, s, kI32Min, kI32Max);
  const std::int64_t gy = physical(kBottomMargin, s, kI32Min, kI32Max);
  auto place = [](std::int64_t origin, std::int64_t extent, std::int64_t size, std::int64_t margin) {
    const std::int64_t far = origin + extent - size;
    const std::int64_t v = std::clamp(far - margin, origin, std::max(origin, far));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {place(m.x, m.width, pw, gx), place(m.y, m.height, ph, gy)};
}

}  // namespace brimvale::toast
