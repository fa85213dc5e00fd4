// Desktop notifications through libnotify (the freedesktop notification service). Bodies may
// carry markup on some servers, so they are escaped; the title is plain text by definition.
#include <fmt/format.h>
#include <libnotify/notify.h>
#include <mutex>

#include "shell/gtk/impl.h"

namespace brimvale::shell::gtk {

Status GtkNotifier::notify(std::string_view title, std::string_view body) {
  static std::once_flag once;
  static bool ready = false;
  std::string app_name = d_.ctx ? d_.ctx->product_name : "Brimvale Launcher";
  std::call_once(once, [&] { ready = notify_init(app_name.c_str()); });
  if (!ready) return std::unexpected(std::string("notifications are not available"));
  std::string t(title), b(body);
  gchar* escaped = g_markup_escape_text(b.c_str(), static_cast<gssize>(b.size()));
  NotifyNotification* n = notify_notification_new(t.c_str(), escaped, nullptr);
  g_free(escaped);
  notify_notification_set_app_name(n, app_name.c_str());
  notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
  if (d_.ctx) {
    std::string desktop = d_.ctx->identifier;
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(desktop.c_str()));
  }
  GError* err = nullptr;
  gboolean shown = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!shown) {
    std::string text = err ? err->message : "notification not shown";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  return {};
}

// The dock badge counterpart: the Unity LauncherEntry signal, which docks and task bars that show
// counts understand. Any thread (GDBus is thread-safe).
void GtkWindows::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  if (!exists(label) || !d_.ctx) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  std::string app_uri = fmt::format("application://{}.desktop", d_.ctx->identifier);
  std::string path = fmt::format("/com/canonical/unity/launcherentry/{}", g_str_hash(app_uri.c_str()));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value() && *count > 0));
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace brimvale::shell::gtk
