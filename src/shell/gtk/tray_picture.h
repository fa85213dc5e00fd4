// The tray icon that Linux panels show: a coloured PNG, drawn as SVG from code
// (web/scripts/art/tray.mjs) and rendered by the build, which embeds it here.
#pragma once

#include <cstdint>
#include <span>

namespace brimvale::shell::gtk {

std::span<const std::uint8_t> tray_picture_png();

}  // namespace brimvale::shell::gtk
