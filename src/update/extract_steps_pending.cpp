// Stand-in until the ZIP reader is merged: every archive is refused.
#include <cerrno>
#include <cstdio>

#include "update/extract.h"

namespace brimvale::update {

ExtractSteps zip_extract_steps() {
  return ExtractSteps{
      [](const std::filesystem::path&, const std::filesystem::path&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("unsupported Zip archive: no reader in this build"));
      },
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return std::error_code();
        return std::error_code(errno, std::generic_category());
      },
  };
}

}  // namespace brimvale::update
