// The main window: the service's web app at the current base address, kept on the service by its
// navigation policy, with the microphone for the service's own page only.
#pragma once

#include <string>

#include "base/result.h"
#include "base/url.h"
#include "shell/app.h"

namespace brivet {

// The main window's background for each theme; it is created dark, and `set_theme` switches.
inline constexpr shell::Rgba kLightBackground{248, 249, 251, 255};
inline constexpr shell::Rgba kDarkBackground{25, 25, 25, 255};

// How the main window is created, at `address`.
shell::WindowSpec main_window_spec(shell::App& app, base::Url address);

// Shows the main window at `path` (creating it when missing). Main thread.
base::Result<void> show_main(shell::App& app, const std::string& path);

// Whether `target` is a preview deployment of the service at `base`: same scheme and port, a host
// "L1.L2.REST" with L1 "p-…" or "d-…", L2 "preview" or "preview-…", and REST the base host or a
// domain that the base host lies under.
bool is_preview_host(const base::Url& target, const base::Url& base);

// Keeps the window on the service; any other address is refused, and a web address (http, https,
// mailto) is opened in the browser.
bool main_navigation_policy(shell::App& app, const base::Url& target);

// Grants the microphone to the service's own page; denies everything else.
shell::PermissionAnswer main_permission_policy(shell::App& app, const std::string& window_label,
                                               shell::DeviceKind kind);

// The first steps every window's navigation policy shares: the service's own origin (that of
// `base`) and the local schemes blob, data and about load in the window.
bool stays_in_window(const base::Url& target, const base::Url& base);

// Refuses the navigation and opens `target` in the user's browser when it is a web address
// (http, https or mailto); any other scheme opens nothing. For windows' policies.
bool refuse_and_open(shell::App& app, const base::Url& target);

}  // namespace brivet
