/*
 * Creates the island's window, has it made a panel, and decides where its page may navigate and
 * which devices it may use. Start-up registers the shared size first, then the screen observer,
 * and opens the window last, and only if the marker file does not forbid it. The window starts
 * hidden and has no real size until the page has asked for one.
 */
#include "island/island.h"

#include <memory>

#include "base/file.h"
#include "island/geometry.h"
#include "service/environment.h"
#include "service/main_window.h"
#include "shell/screens.h"

namespace brivet {

std::optional<std::filesystem::path> island_off_file(shell::App& app) {
  return data_file(app, "island-off");
}

bool is_island_enabled(shell::App& app) {
  auto marker = island_off_file(app);
  // The marker means "off", so a missing folder or file leaves the island on.
  return !marker || !base::exists_following_links(*marker);
}

base::Url island_page_address(const base::Url& base) {
  return base.join("/desktop/island").value_or(base);
}

shell::WindowSpec island_window_spec(shell::App& app) {
  shell::WindowSpec spec;
  spec.label = kIslandLabel;
  spec.url = island_page_address(base_address(app));
  spec.title = "Brivet island";
  spec.inner_size = {1, 1};
  spec.resizable = false;
  spec.visible = false;
  spec.focused = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.visible_on_all_workspaces = true;
  spec.shadow = false;
  // A click on the inactive panel reaches the page at once.
  spec.accept_first_mouse = true;
  // The policy keeps a reference to `app`, which must therefore outlive the window.
  spec.navigation_policy = [&app](const base::Url& target) {
    return island_navigation_policy(app, target);
  };
  spec.permission_policy = island_permission_policy;
  return spec;
}

base::Result<void> open_island(shell::App& app) {
  // An existing island keeps its page, size, visibility and panel.
  if (app.has_window(kIslandLabel)) return {};
  if (auto built = app.create_window(island_window_spec(app)); !built) return built;
  // The window has to exist by now: make_island_panel returns silently without one, and the island
  // would stay an ordinary window.
  auto converted = app.run_on_main([&app] { make_island_panel(app, kIslandLabel); });
  if (!converted) return std::move(converted).take_error();
  return {};
}

void make_island_panel(shell::App& app, const std::string& label) {
  if (!app.has_window(label)) return;
  (void)app.screens().make_panel(label);
}

bool island_navigation_policy(shell::App& app, const base::Url& target) {
  // The base address is read at each navigation, so after an environment switch the new origin is
  // the one allowed.
  if (stays_in_window(target, base_address(app))) return true;
  return refuse_and_open(app, target);
}

shell::PermissionAnswer island_permission_policy(const std::string&, shell::DeviceKind) {
  return shell::PermissionAnswer::Deny;
}

void setup_island(shell::App& app) {
  // Must come before the window opens: placing the island and storing its size both look this
  // state up.
  app.manage(std::make_shared<Island>(0, 0));
  // Kept for the life of the process, also while the island window is absent.
  app.screens().observe_screen_changes([&app] { on_screen_change(app); });
  if (is_island_enabled(app)) (void)open_island(app);
}

}  // namespace brivet
