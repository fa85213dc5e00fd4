#include "shell/linux/secret_fault.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace brimvale::shell::secret {

namespace {

// libsecret maps the Secret Service's error names to its own codes, all but this one: a session
// that the service does not know, which is what a restarted service says to every old client.
enum ServiceError { NoSession = 1 };

GQuark service_error_quark() {
  static gsize quark = 0;
  static const GDBusErrorEntry entries[] = {{NoSession, "org.freedesktop.Secret.Error.NoSession"}};
  g_dbus_error_register_error_domain("brimvale-secret-service-error", &quark, entries, G_N_ELEMENTS(entries));
  return static_cast<GQuark>(quark);
}

}  // namespace

void register_errors() {
  // The quark functions are declared without side effects, so a call whose value goes unused may
  // be left out: the values are kept.
  static volatile GQuark registered[] = {G_DBUS_ERROR, SECRET_ERROR, service_error_quark()};
  (void)registered;
}

Fault fault_of(const GError& error) {
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:   // our proxy still names the ended daemon's connection
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:          // the daemon left the bus while a call was open
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:    // gnome-keyring's answer for an object it no longer has
        return Fault::Gone;
      default:
        return Fault::Refused;
    }
  }
  if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_NO_SUCH_OBJECT) return Fault::Gone;
  if (error.domain == service_error_quark() && error.code == NoSession) return Fault::Gone;
  return Fault::Refused;
}

}  // namespace brimvale::shell::secret
