// Bodies of the account and service commands: sign-in, the saved accounts, server status and
// telemetry. Each reads the settings and acts for the effective branch.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer check_server_status(App&, const Args&);
Answer track_launcher_event(App&, const Args&);
Answer player_login(App&, const Args&);
Answer player_logout(App&, const Args&);
Answer get_player_session(App&, const Args&);
Answer list_player_accounts(App&, const Args&);
Answer refresh_player_profiles(App&, const Args&);
Answer switch_player_account(App&, const Args&);
Answer remove_player_account(App&, const Args&);

}  // namespace brimvale::cmd
