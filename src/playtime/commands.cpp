/*
 * Answers the page with the playtime totals held in the settings.
 */
#include "playtime/commands.h"

#include "playtime/playtime.h"

namespace brimvale::cmd {

Answer get_playtime_stats(App&, const Args&) { return json::to_json(playtime::stats()); }

}  // namespace brimvale::cmd
