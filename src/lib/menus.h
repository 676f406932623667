// The application's menu bar and the menu of its tray icon: navigation of the main window, the
// switch between environments (for accounts with environment access), opening and quitting.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/app.h"
#include "shell/menus.h"

namespace brivet {

inline constexpr std::string_view kTrayId = "brivet";
inline constexpr std::string_view kTrayTooltip = "Brivet";

// The shell's default menu bar, then "Go", then "Environment" when this account may switch.
// Main thread.
base::Result<shell::Menu> build_app_menu(shell::App& app);
// One check item per environment (checked when its origin is the current base address's), a
// separator and "Local Port…". Before the `Brivet` state exists it compares with the stored
// environment's address. Main thread.
base::Result<shell::MenuItem> build_environment_menu(shell::App& app);
// "Open Brivet", a separator, the "Environment" submenu and a separator when this account may
// switch, "Quit Brivet". Main thread.
base::Result<shell::Menu> build_tray_menu(shell::App& app);
// Rebuilds the menu bar and the tray icon's menu; on any error the old menus stay. Main thread.
void refresh_menus(shell::App& app);

// The application's menu listener and the tray icon's: each carries out the ids it knows. Both
// hear every activation, so an environment item already carried out by one is left alone by the
// other. Main thread.
void on_app_menu(shell::App& app, shell::MenuEvent& event);
void on_tray_menu(shell::App& app, shell::MenuEvent& event);

// Start-up: builds the menu bar again, now that the `Brivet` state exists, and sets it. Main
// thread.
base::Result<void> install_app_menu(shell::App& app);
// Start-up: builds the tray menu and creates the tray icon with the packaged picture; a picture
// that cannot be decoded ends the process. Main thread.
base::Result<void> create_tray_icon(shell::App& app);

// The application-menu builder given to the shell: build_app_menu's answer unchanged.
base::Result<shell::Menu> app_menu_hook(shell::App& app);

// Builder steps of the tray icon.
void tray_id(shell::TrayIconSpec& spec);
void tray_tooltip(shell::TrayIconSpec& spec);

}  // namespace brivet
