/*
 * Sends one badge update as a D-Bus signal: it connects to the session bus, derives the object
 * path from the application's URI, packs the count into a property dictionary, emits and flushes.
 * Failures share one lambda, which copies the error's text before freeing it and drops the bus
 * reference.
 */
#include "shell/linux/launcher_entry.h"

#include <fmt/format.h>
#include <gio/gio.h>

namespace brimvale::shell {

std::string launcher_entry_uri(std::string_view identifier) { return fmt::format("application://{}.desktop", identifier); }

Status emit_launcher_entry(std::string_view identifier, std::optional<std::int64_t> count) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  auto failure = [&](std::string_view what) {
    std::string text = err && err->message ? err->message : std::string(what);
    if (err) g_error_free(err);
    if (bus) g_object_unref(bus);
    return std::unexpected(text);
  };
  if (!bus) return failure("no session bus");
  const std::string uri = launcher_entry_uri(identifier);
  // The object path the protocol's libraries use: one per application, from a hash of its URI.
  const std::string path = fmt::format("/com/canonical/unity/launcherentry/{}", g_str_hash(uri.c_str()));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // No count goes out as 0 with count-visible false; a real count of 0 goes out with count-visible
  // true.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  if (!g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &props), &err))
    return failure("the badge signal was not sent");
  // Emitting only queues the message. The flush waits until it is written out, so a process that
  // ends right afterwards does not lose it.
  if (!g_dbus_connection_flush_sync(bus, nullptr, &err)) return failure("the badge signal was not sent");
  g_object_unref(bus);
  return {};
}

}  // namespace brimvale::shell
