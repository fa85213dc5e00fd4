#include "toast/popup.h"

#include "app/app.h"
#include "app/main_window.h"
#include "log/log.h"
#include "notify/notify.h"
#include "toast/placement.h"

namespace brimvale::toast {

namespace {

using log::target::root;
constexpr std::string_view kMain = "main";

// The monitor of the main window, else the popup's own, else the primary one.
std::optional<shell::Monitor> popup_monitor(shell::Windows& w) {
  std::optional<shell::Monitor> m;
  if (w.exists(kMain)) m = w.current_monitor(kMain);
  if (!m) m = w.current_monitor(kPopupLabel);
  if (!m) m = w.primary_monitor();
  return m;
}

}  // namespace

json::Out to_json(const ToastPayload& p) {
  json::Out o = json::Out::object();
  o["id"] = p.id;
  o["title"] = p.title;
  o["body"] = p.body;
  if (p.category) o["category"] = *p.category;
  if (p.peer_id) o["peer_id"] = *p.peer_id;
  return o;
}

std::vector<ToastPayload> toast_window_ready(App& app) {
  auto* pending = app.pending_toasts();
  if (!pending) return {};
  std::lock_guard lock(pending->mu);
  return std::exchange(pending->state.queue, {});
}

void show_toast_window(App& app, double width, double height) {
  auto& w = app.windows();
  if (!w.exists(kPopupLabel)) return;
  const Size size = bounded_size(width, height);
  bool first_show = true;
  if (auto* pending = app.pending_toasts()) {
    std::lock_guard lock(pending->mu);
    auto& recorded = pending->state.size;
    first_show = !recorded;
    if (recorded && recorded->first == size.width && recorded->second == size.height) return;
    recorded.emplace(size.width, size.height);
  }
  w.set_size(kPopupLabel, size.width, size.height);
  if (auto m = popup_monitor(w)) {
    const Position at = corner_position(*m, size);
    w.set_position(kPopupLabel, at.x, at.y);
  } else {
    log::warn(root, "toast: no monitor resolved — leaving the popup at its last position");
  }
  if (!first_show) return;
  w.set_ignore_cursor_events(kPopupLabel, false);
  // Window requests are carried out by the event loop and report no failure: a popup that exists
  // is shown.
  w.request(kPopupLabel, shell::WindowRequest::Show);
  app.toast_shown() = true;
}

void hide_and_disarm(App& app) {
  if (auto* pending = app.pending_toasts()) {
    std::lock_guard lock(pending->mu);
    pending->state.size.reset();
  }
  auto& w = app.windows();
  if (!w.exists(kPopupLabel)) return;
  w.request(kPopupLabel, shell::WindowRequest::Hide);
  if (app.toast_shown()) w.set_ignore_cursor_events(kPopupLabel, true);
}

void focus_main_from_toast(App& app, std::optional<std::int64_t> peer_id) {
  if (!peer_id) {
    show_main_window(app);
    return;
  }
  // The window first (the store waits on the disk); the peer stored before the event, which the
  // page answers by taking it.
  show_main_window(app);
  notify::set_pending_chat_peer(*peer_id);
  app.emit(kOpenChatEvent, json::Out(nullptr));
}

}  // namespace brimvale::toast
