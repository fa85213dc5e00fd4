// Bodies of the commands that belong to no module: platform, branch and developer mode, the
// content language, preferences and the logs folder.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer get_platform(App&, const Args&);
Answer is_dev_mode_available(App&, const Args&);
Answer is_dev_mode_unlocked(App&, const Args&);
Answer unlock_dev_mode(App&, const Args&);
Answer lock_dev_mode(App&, const Args&);
Answer get_branch(App&, const Args&);
Answer set_branch(App&, const Args&);
Answer set_active_locale(App&, const Args&);

Answer get_notification_settings(App&, const Args&);
Answer set_notifications_enabled(App&, const Args&);
Answer set_close_to_tray(App&, const Args&);
Answer set_launch_at_login(App&, const Args&);
Answer is_launch_at_login(App&, const Args&);
Answer mute_category(App&, const Args&);
Answer unmute_category(App&, const Args&);
Answer open_logs_folder(App&, const Args&);

}  // namespace brimvale::cmd
