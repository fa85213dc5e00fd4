// The dock badge of the application's windows: the Unity LauncherEntry signal, for the desktop
// entry named after the application's identifier. Any thread (GDBus is thread-safe).
#include "shell/gtk/impl.h"
#include "shell/linux/launcher_entry.h"

namespace brimvale::shell::gtk {

Status GtkWindows::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  if (!exists(label) || !d_.ctx) return {};
  return emit_launcher_entry(d_.ctx->identifier, count);
}

}  // namespace brimvale::shell::gtk
