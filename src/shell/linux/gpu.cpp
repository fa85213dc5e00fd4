/*
 * Decides from the environment first, then from the names of device files alone, without opening a
 * device; a folder that is missing or cannot be read counts as no device.
 */
#include "shell/linux/gpu.h"

#include <cstdlib>
#include <string_view>

namespace brimvale::shell {

bool hardware_gpu_present(const std::filesystem::path& dev) {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::string_view(forced) != "0")
    return false;
  std::error_code ec;
  if (std::filesystem::exists(dev / "nvidiactl", ec)) return true;
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace brimvale::shell
