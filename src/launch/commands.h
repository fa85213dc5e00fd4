// The page's command that starts the game, with the watcher it leaves behind.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

// Asynchronous. Answers null once the game has been started; "game-exited" and then
// "playtime-updated" follow when it ends.
Answer launch_game(App&, const Args&);

}  // namespace brimvale::cmd
