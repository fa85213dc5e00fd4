// The playtime command of the page.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

// Synchronous; never fails.
Answer get_playtime_stats(App&, const Args&);

}  // namespace brimvale::cmd
