// The application manifest's files as compiled into the program.
#pragma once

#include "shell/context.h"

namespace brimvale::manifest {
shell::ManifestTexts texts();
}

namespace brimvale::assets {
// The page, packed from web/dist at build time.
const shell::AssetTable& web();
}  // namespace brimvale::assets
