// The news command.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer fetch_news(App&, const Args&);

}  // namespace brimvale::cmd
