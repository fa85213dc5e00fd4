// The shell's own operations that a page may call ("plugin:<plug-in>|<command>"), once the
// capability policy has allowed them for the calling window. Main thread.
#pragma once

#include <string_view>

#include "app/dispatch.h"
#include "shell/gtk/impl.h"

namespace brimvale::shell::gtk {

Answer run_plugin(Desktop::Impl& d, WindowRecord& caller, std::string_view key, const json::Value& args);

}  // namespace brimvale::shell::gtk
