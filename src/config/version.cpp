/*
 * Hands out the version text that the build fixes at compile time.
 */
#include "config/version.h"

#ifndef BRIMVALE_APP_VERSION
#error "the build defines BRIMVALE_APP_VERSION"
#endif

namespace brimvale::config {

std::string_view app_version() { return BRIMVALE_APP_VERSION; }

}  // namespace brimvale::config
