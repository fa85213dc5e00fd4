/*
 * Turns the page's arguments into calls on the toast operations and wraps their results as
 * answers.
 */
#include "toast/commands.h"

#include "toast/popup.h"

namespace brimvale::cmd {

Answer toast_window_ready(App& app, const Args&) {
  Json list = Json::array();
  // Reading drains the queue, so a repeated call yields an empty array unless new toasts arrived.
  for (const auto& p : toast::toast_window_ready(app)) list.push_back(toast::to_json(p));
  return list;
}

Answer show_toast_window(App& app, const Args& a) {
  BRIMVALE_ARG(width, a.required<double>("width"));
  BRIMVALE_ARG(height, a.required<double>("height"));
  toast::show_toast_window(app, width, height);
  return ok_null();
}

Answer hide_toast_window(App& app, const Args&) {
  toast::hide_and_disarm(app);
  return ok_null();
}

Answer focus_main_from_toast(App& app, const Args& a) {
  // Without a peer, no pending chat is stored or announced.
  BRIMVALE_ARG(peer_id, a.optional<std::int64_t>("peerId"));
  toast::focus_main_from_toast(app, peer_id);
  return ok_null();
}

}  // namespace brimvale::cmd
