/*
 * Turns what the user does outside the page (the tray's menu and icon, the first-run question, the
 * window's close button) into window requests, an exit or a settings change. build_tray routes the
 * tray's events to on_tray_menu and on_tray_icon. The callbacks given to the tray, the dialog and
 * the settings lane keep `app` by reference, so it must outlive them.
 */
#include "launcher/tray.h"

#include "app/app.h"
#include "app/main_window.h"
#include "log/log.h"
#include "settings/settings.h"
#include "shell/glyphs.h"

namespace brimvale {

namespace {

using log::target::root;

// 36 x 36, white, the shape in the alpha channel: the host tints it for its panel.
constexpr auto kTrayImage = shell::glyphs::crystal<36>(shell::glyphs::Tint::White);

}  // namespace

shell::Status build_tray(App& app) {
  shell::Tray* tray = app.tray();
  if (!tray) return std::unexpected(std::string("no tray support on this desktop"));
  shell::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = "Brimvale Launcher";
  spec.menu = {{std::string(kTrayOpen), "Open Brimvale", true}, {std::string(kTrayQuit), "Quit", true}};
  // Leaves the left click to on_tray_icon, which shows the window.
  spec.menu_on_left_click = false;
  spec.rgba = kTrayImage;
  // Must match the 36 that kTrayImage is generated with.
  spec.width = spec.height = 36;
  spec.template_image = true;
  spec.on_menu = [&app](std::string_view id) { on_tray_menu(app, id); };
  spec.on_icon = [&app](const shell::TrayIconEvent& e) { on_tray_icon(app, e); };
  auto built = tray->build(std::move(spec));
  if (!built) return built;
  log::info(root, "tray: system tray initialised");
  return {};
}

void on_tray_menu(App& app, std::string_view item_id) {
  if (item_id == kTrayOpen) show_main_window(app);
  else if (item_id == kTrayQuit) app.lifecycle().exit(0);
}

void on_tray_icon(App& app, const shell::TrayIconEvent& e) {
  if (e.kind == shell::TrayIconEvent::Kind::Click && e.button == shell::TrayIconEvent::Button::Left && e.released)
    show_main_window(app);
}

void maybe_first_run_prompt(App& app) {
  // Returns without recording anything, so a later ordinary start still asks.
  if (app.has_arg("--minimized")) return;
  if (settings::read().first_run_prompted) return;
  app.dialogs().ask_yes_no(std::string(kFirstRunTitle), std::string(kFirstRunText), [&app](bool accepted) {
    bool enabled = false;
    if (accepted) {
      if (auto r = app.autostart().enable()) {
        enabled = true;
        log::info(root, "first-run: autostart enabled by user");
      } else {
        log::warn(root, "first-run: failed to enable autostart: {}", r.error());
      }
    }
    // The question counts as asked whatever the answer, even if enabling failed; launch_at_login
    // is set only when the entry was really enabled, and is otherwise left alone.
    auto saved = settings::update([enabled](LauncherSettings& s) {
      s.first_run_prompted = true;
      if (enabled) s.launch_at_login = true;
    });
    if (!saved) log::warn(root, "first-run: failed to persist settings: {}", saved.error().message());
  });
}

void on_window_event(App& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  // Decided once the page's settings calls made before it are written (at once when there are
  // none): a change of close_to_tray may be among them, still on its way to the disk.
  event.prevent_close();
  // Takes the label rather than `event`, which belongs to the caller and may be gone when this
  // runs.
  app.sync_calls().settings().after_queued([&app, label = event.label] {
    const bool to_tray = settings::read().close_to_tray;
    app.windows().request(label, to_tray ? shell::WindowRequest::Hide : shell::WindowRequest::Close);
  });
}

shell::Status open_in_file_explorer(App& app, const std::filesystem::path& folder) {
  return app.opener().open_folder(folder);
}

}  // namespace brimvale
