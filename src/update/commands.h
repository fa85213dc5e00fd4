// Bodies of the game installation commands: update check, install run, integrity check,
// uninstall, state reset, and showing the game folder.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer check_for_update(App&, const Args&);
Answer start_update(App&, const Args&);
Answer open_install_folder(App&, const Args&);
Answer reset_launcher_state(App&, const Args&);
Answer uninstall_game(App&, const Args&);
Answer verify_install(App&, const Args&);

}  // namespace brimvale::cmd
