// The real extraction steps: our ZIP reader and rename(2).
#include <cerrno>
#include <cstdio>

#include "update/extract.h"
#include "zip/zip.h"

namespace brimvale::update {

ExtractSteps zip_extract_steps() {
  return ExtractSteps{
      [](const std::filesystem::path& archive, const std::filesystem::path& dest) -> std::expected<void, std::string> {
        if (auto r = zip::unpack(archive, dest); !r) return std::unexpected(r.error().message());
        return {};
      },
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return std::error_code();
        return std::error_code(errno, std::generic_category());
      },
  };
}

}  // namespace brimvale::update
