// Bodies of the toast popup's four commands; only the popup's page calls them.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer toast_window_ready(App&, const Args&);
Answer show_toast_window(App&, const Args&);
Answer hide_toast_window(App&, const Args&);
Answer focus_main_from_toast(App&, const Args&);

}  // namespace brimvale::cmd
