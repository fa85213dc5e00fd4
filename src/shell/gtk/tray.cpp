// The tray icon through Ayatana AppIndicator (StatusNotifierItem), which the common panels show.
// AppIndicator offers no click on the icon itself: a left click opens the menu, so the menu's
// items carry every action. The picture is handed to the tray host as a PNG file.
//
// Linux panels draw the picture as it is: none tints a template image the way the menu bar does,
// so the white template image of the `TraySpec` would vanish on a light panel. The indicator shows
// this platform's coloured picture instead (tray_picture.h), which reads on light and dark panels
// alike.
#include "shell/gtk/impl.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#undef Status  // Xlib's, clashing with ours

#include "fs/atomic_file.h"
#include "log/log.h"
#include "shell/gtk/tray_picture.h"

namespace brimvale::shell::gtk {

struct GtkTray::State {
  TraySpec spec;
  // The session bus, held for as long as the indicator lives (see build).
  GDBusConnection* bus = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::unique_ptr<std::string>> ids;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
    if (bus) g_object_unref(bus);
  }
};

namespace {

bool watcher_present(GDBusConnection* bus) {
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

// An XEmbed system tray, which AppIndicator falls back to.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
  Atom atom = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
}

std::expected<std::filesystem::path, std::string> write_icon(const std::filesystem::path& dir, const std::string& id) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  chmod(dir.c_str(), 0700);
  const auto png = tray_picture_png();
  auto file = dir / (id + ".png");
  auto written = fs::replace_file(file, dir / (id + ".png.tmp"),
                                  std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (!written) return std::unexpected(fmt::format("cannot write the tray image: {}", written.error()));
  return file;
}

}  // namespace

GtkTray::GtkTray(Desktop::Impl& d) : d_(d) {}

GtkTray::~GtkTray() = default;

shell::Status GtkTray::build(TraySpec spec) {
  if (state_) return std::unexpected(std::string("the tray icon exists already"));
  auto icon = write_icon(d_.options.runtime_dir / "tray", spec.id);
  if (!icon) return std::unexpected(icon.error());
  auto st = std::make_unique<State>();
  st->spec = std::move(spec);
  // The indicator opens the session bus on its own, in the background; with many desktops starting
  // at once it sometimes came out of that with no connection and never registered (GIO's
  // "G_IS_DBUS_CONNECTION" assertion). The bus is opened here first and held for the indicator's
  // life, so the indicator gets this same, already open connection.
  GError* err = nullptr;
  st->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!st->bus) {
    log::warn(log::target::root, "tray: no session bus: {}", err ? err->message : "unknown error");
    g_clear_error(&err);
  }
  // The icon is named by its absolute path rather than through an icon-theme folder of ours: with
  // such a folder, the indicator's fallback for desktops without a tray host reads out of bounds
  // while it adds the folder to the icon theme's search path (seen under AddressSanitizer).
  st->indicator = app_indicator_new(st->spec.id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!st->indicator) return std::unexpected(std::string("cannot create the tray icon"));
  app_indicator_set_title(st->indicator, st->spec.tooltip.c_str());
  st->menu = gtk_menu_new();
  g_object_ref_sink(st->menu);
  for (auto& item : st->spec.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(mi, item.enabled);
    st->ids.push_back(std::make_unique<std::string>(item.id));
    g_object_set_data(G_OBJECT(mi), "brimvale-tray", st.get());
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                       auto* st = static_cast<State*>(g_object_get_data(G_OBJECT(mi), "brimvale-tray"));
                       if (st && st->spec.on_menu) st->spec.on_menu(*static_cast<std::string*>(data));
                     }),
                     st->ids.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(st->menu), mi);
  }
  gtk_widget_show_all(st->menu);
  app_indicator_set_menu(st->indicator, GTK_MENU(st->menu));
  app_indicator_set_status(st->indicator, APP_INDICATOR_STATUS_ACTIVE);
  bool hosted = watcher_present(st->bus) || xembed_tray_present();
  // The indicator stays registered either way: a tray host that starts later (a panel still
  // coming up at login) picks it up.
  state_ = std::move(st);
  if (!hosted) return std::unexpected(std::string("no system tray host is running"));
  return {};
}

}  // namespace brimvale::shell::gtk
