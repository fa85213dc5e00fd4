// The news command.
#pragma once

#include "lib/dispatch.h"

namespace brimvale::cmd {

Answer fetch_news(App&, const Args&);

}  // namespace brimvale::cmd
