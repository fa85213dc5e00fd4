// The launcher's small raster glyphs (tray icon, default window icon), drawn at compile time so
// that the program carries them as constant RGBA data: a faceted crystal, anti-aliased.
#pragma once

#include <array>
#include <cstdint>

namespace brimvale::shell::glyphs {

enum class Tint { White, Colour };

// N x N RGBA. White: every pixel white, the shape in the alpha channel alone (a template image).
template <int N>
constexpr std::array<std::uint8_t, N * N * 4> crystal(Tint tint) {
  std::array<std::uint8_t, N * N * 4> px{};
  constexpr int S = 4;  // samples per axis
  // Crystal: a diamond, taller than wide, with a horizontal facet line cut out of it.
  const int cx2 = N;                      // doubled centre (in half pixels * S)
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      int inside = 0;
      for (int sy = 0; sy < S; ++sy)
        for (int sx = 0; sx < S; ++sx) {
          // Sample position in units of 1/(2S) pixels, centred.
          int fx = (2 * x * S + 2 * sx + 1) - cx2 * S;
          int fy = (2 * y * S + 2 * sy + 1) - cx2 * S;
          int ax = fx < 0 ? -fx : fx;
          int ay = fy < 0 ? -fy : fy;
          // |x|/(0.36N) + |y|/(0.46N) <= 1, scaled to integers.
          bool in_diamond = ax * 46 + ay * 36 <= 36 * 46 * N * S / 50;
          int facet = fy + (N * S) / 6;  // a cut just above the middle
          bool in_cut = facet >= 0 && facet < (N * S) / 12 + 1;
          if (in_diamond && !in_cut) ++inside;
        }
      int a = inside * 255 / (S * S);
      auto* p = &px[(y * N + x) * 4];
      if (tint == Tint::White) {
        p[0] = p[1] = p[2] = 255;
      } else {
        p[0] = static_cast<std::uint8_t>(90 + y * 60 / N);
        p[1] = static_cast<std::uint8_t>(200 - y * 40 / N);
        p[2] = 255;
      }
      p[3] = static_cast<std::uint8_t>(a);
    }
  return px;
}

}  // namespace brimvale::shell::glyphs
