/*
 * Each body turns one call from the page into one call of the auth functions: it takes the
 * arguments it needs, adds the app's secret store and the current branch where the work depends on
 * them, and makes the outcome an Answer. Nothing is kept here between calls, and error texts from
 * below are handed to the page as they came.
 */
#include "auth/commands.h"

#include "app/app.h"
#include "app/branch.h"
#include "auth/login.h"
#include "auth/sessions.h"
#include "auth/status.h"
#include "auth/telemetry.h"
#include "settings/settings.h"

namespace brimvale::cmd {

namespace {

// Looked up again for each command, so a command follows the settings as they are when it runs.
Branch current_branch() { return effective_branch(settings::read()); }

// A result as the page receives it: the value as JSON (none as null), or the error text.
template <class T>
Answer answer(const std::expected<T, std::string>& result) {
  if (!result) return fail(result.error());
  return json::to_json(*result);
}

}  // namespace

Answer check_server_status(App&, const Args&) { return json::to_json(auth::check_server_status()); }

Answer track_launcher_event(App& app, const Args& a) {
  BRIMVALE_ARG(event_name, a.required<std::string>("eventName"));
  auto sent = auth::send_launcher_telemetry(app, event_name);
  // Success carries no value for the page, so it answers null; a failed send is still reported.
  if (!sent) return fail(sent.error());
  return ok_null();
}

Answer player_login(App& app, const Args& a) {
  BRIMVALE_ARG(email, a.required<std::string>("email"));
  BRIMVALE_ARG(password, a.required<std::string>("password"));
  const Branch branch = current_branch();
  return answer(auth::login(app.secrets(), branch, branch_token(branch), email, password));
}

Answer player_logout(App& app, const Args&) { return answer(auth::logout_active(app.secrets(), current_branch())); }

Answer get_player_session(App& app, const Args&) {
  return json::to_json(auth::current_session(app.secrets(), current_branch()));
}

Answer list_player_accounts(App& app, const Args&) {
  return json::to_json(auth::accounts(app.secrets(), current_branch()));
}

Answer refresh_player_profiles(App& app, const Args&) {
  // Held in a variable so that the branch and the token sent for it match, even if the settings
  // change meanwhile.
  const Branch branch = current_branch();
  return answer(auth::refresh_profiles(app.secrets(), branch, branch_token(branch)));
}

Answer switch_player_account(App& app, const Args& a) {
  BRIMVALE_ARG(player_id, a.required<std::int64_t>("playerId"));
  return answer(auth::switch_account(app.secrets(), current_branch(), player_id));
}

Answer remove_player_account(App& app, const Args& a) {
  BRIMVALE_ARG(player_id, a.required<std::int64_t>("playerId"));
  return answer(auth::remove_account(app.secrets(), current_branch(), player_id));
}

}  // namespace brimvale::cmd
