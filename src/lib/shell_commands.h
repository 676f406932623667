// The shell's own page commands: notifications, the badge, the window's theme, opening a page of
// the service in the browser, and the title-bar double click. Quick commands: each runs on the
// main thread, reads its arguments first, and answers before it returns.
#pragma once

#include <string_view>

#include "service/main_window.h"
#include "shell/app.h"
#include "shell/call.h"
#include "shell/notifications.h"
#include "shell/window_state.h"
#include "shell/types.h"

namespace brivet {

// The failure of `open_in_browser` for a path that is not a page of the service.
inline constexpr std::string_view kNotABrivetPage = "Only a page on Brivet can be opened.";

// Exactly "light" is light; anything else is dark. Pure.
shell::Theme theme_named(std::string_view theme);

// Whether `path` may be opened on the service: not empty, starts with "/", is "/" or does not
// start with "//" (another host), and holds no backslash (which browsers read as "/"). Pure.
bool is_brivet_page_path(std::string_view path);

enum class TitleBarAction { Miniaturize, ToggleMaximize, Nothing };

// What a double click on a title bar does under the user's preference (exact, case-sensitive):
// "Minimize" minimises, "None" does nothing, no action minimises only when
// AppleMiniaturizeOnDoubleClick is true, and any other action toggles maximising. Pure.
TitleBarAction title_bar_action(const shell::TitleBarPreferences& preferences);

// Reads the user's preference afresh and acts on `window`. Any thread.
void perform_title_bar_double_click(shell::WindowStateHost& windows,
                                    const shell::NativeWindow& window);

// --- the commands (main thread) ----------------------------------------------------------------

void notify_command(shell::App& app, const shell::Call& call);
void set_badge_command(shell::App& app, const shell::Call& call);
void set_theme_command(shell::App& app, const shell::Call& call);
void open_in_browser_command(shell::App& app, const shell::Call& call);
void title_bar_double_click_command(shell::App& app, const shell::Call& call);

}  // namespace brivet
