/*
 * Shows notifications through libnotify, one caller at a time under the mutex. The library is
 * initialised on the first notify, and a failed attempt is repeated on the next call. What the
 * server can do is asked for each notification and decides whether the body is escaped and whether
 * a click action is attached. A clickable notification lives on after notify returns, until its
 * "closed" signal.
 */
#include "shell/linux/notifier.h"

#include <functional>
#include <libnotify/notify.h>
#include <string_view>
#include <thread>

namespace brimvale::shell {

namespace {

bool server_has(std::string_view capability) {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && capability == static_cast<const char*>(c->data)) found = true;
  // The list and its strings belong to the caller, so both are freed.
  g_list_free_full(caps, g_free);
  return found;
}

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto& click = *static_cast<std::function<void()>*>(data);
  if (click) click();
}

void delete_click(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string identifier)
    : app_name_(std::move(app_name)), identifier_(std::move(identifier)) {}

Status DesktopNotifier::notify(const Notification& note) {
  std::lock_guard lock(mu_);
  if (!ready_) ready_ = notify_init(app_name_.c_str());
  if (!ready_) return std::unexpected(std::string("notifications are not available"));

  // A service text with "<", "&" or a link must show as text where the server reads markup.
  std::string body = note.body;
  if (server_has("body-markup")) {
    gchar* escaped = g_markup_escape_text(note.body.c_str(), static_cast<gssize>(note.body.size()));
    body = escaped;
    g_free(escaped);
  }
  NotifyNotification* n = notify_notification_new(note.title.c_str(), body.c_str(), nullptr);
  notify_notification_set_app_name(n, app_name_.c_str());
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(identifier_.c_str()));
  notify_notification_set_hint(n, "sound-name", g_variant_new_string(kNotificationSound));
  if (!note.category.empty()) notify_notification_set_category(n, note.category.c_str());
  // The notification object must outlive the show for its click to arrive; it goes with "closed".
  const bool clickable = note.on_click && server_has("actions");
  if (clickable) {
    // The action gets its own heap copy of on_click, because the click can come long after `note`
    // is gone; libnotify frees the copy through delete_click.
    notify_notification_add_action(n, "default", "Open", on_default_action, new std::function<void()>(note.on_click),
                                   delete_click);
    g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }), nullptr);
  }
  GError* err = nullptr;
  const gboolean shown = notify_notification_show(n, &err);
  // Drops the reference made by notify_notification_new unless the "closed" handler is to do it. A
  // notification that was not shown cannot count on that signal, so it is released here even when
  // clickable.
  if (!shown || !clickable) g_object_unref(n);
  if (!shown) {
    std::string text = err && err->message ? err->message : "notification not shown";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  return {};
}

void serve_notification_events() {
  // Nothing quits this loop: the detached thread serves the context until the process ends.
  std::thread([] { g_main_loop_run(g_main_loop_new(nullptr, FALSE)); }).detach();
}

}  // namespace brimvale::shell
