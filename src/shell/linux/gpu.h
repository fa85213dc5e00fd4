// Whether the machine has a graphics device that draws in hardware. Without one, OpenGL falls back
// to a software rasteriser (Mesa's llvmpipe), and a web view that composites its layers through
// OpenGL spends seconds of processor time where drawing straight to memory takes a fraction.
#pragma once

#include <filesystem>

namespace brimvale::shell {

// Looks for a DRM render node ("dri/renderD*", which Mesa's hardware drivers open) or the NVIDIA
// driver's control device ("nvidiactl") under `dev`. LIBGL_ALWAYS_SOFTWARE set to anything but "0"
// means software drawing whatever the devices.
bool hardware_gpu_present(const std::filesystem::path& dev = "/dev");

}  // namespace brimvale::shell
