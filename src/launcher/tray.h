// The tray icon and its menu, the first-run launch-at-login question, close to tray, and opening
// folders in the file browser.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/hooks.h"
#include "shell/platform.h"

namespace brimvale {

class App;

inline constexpr std::string_view kTrayId = "brimvale-tray";
inline constexpr std::string_view kTrayOpen = "tray_open";
inline constexpr std::string_view kTrayQuit = "tray_quit";
inline constexpr std::string_view kFirstRunTitle = "Brimvale Launcher";
inline constexpr std::string_view kFirstRunText =
    "Launch Brimvale at login so you never miss news and in-game events? You can change this anytime in Settings.";

// Main thread. Fails with the shell's error; the icon then may or may not show later.
shell::Status build_tray(App& app);

// The tray's handlers (main thread).
void on_tray_menu(App& app, std::string_view item_id);
void on_tray_icon(App& app, const shell::TrayIconEvent& event);

// Asks once, at the first start that is not a start at login, whether to start at login. Returns
// at once; the answer is recorded later on the dialog's answer thread.
void maybe_first_run_prompt(App& app);

// The window-event hook: a close request hides the window while close_to_tray is on and closes it
// otherwise, as the page's settings calls made before it leave close_to_tray.
void on_window_event(App& app, shell::WindowEvent& event);

// Opens a folder in the file browser without waiting for it.
shell::Status open_in_file_explorer(App& app, const std::filesystem::path& folder);

}  // namespace brimvale
