/*
 * Simulates the platform's menus and window state by changing plain records on the loop thread.
 * Calls from tests hop there through run_on_main, while the _impl methods touch the records
 * directly and so must already be on that thread. A simulated pick searches the current menus,
 * then goes out through the base's deliver. Full-screen calls work on the app's own window
 * records, whereas title-bar actions are only logged.
 */
#include "shell/memory/memory_menus.h"

#include "shell/memory/memory_app.h"

namespace shell::memory {

MemoryMenus::MemoryMenus(MemoryApp& app) : MenuHost(app) {}

bool MemoryMenus::activate(const std::string& id) {
  auto found = app().run_on_main([&] {
    bool present = records_.app_menu && find_item(*records_.app_menu, id);
    for (const auto& [tray_id, tray] : records_.trays) {
      if (find_item(tray.spec.menu, id)) present = true;
    }
    // The search is over before any listener runs, so a listener may add trays or replace menus
    // without disturbing it. An id present in the menu bar and in two trays is still delivered
    // once.
    if (present) deliver(id);
    return present;
  });
  return found.ok() && *found;
}

base::Result<void> MemoryMenus::set_app_menu_impl(Menu menu) {
  records_.app_menu = std::move(menu);
  records_.app_menu_sets++;
  return {};
}

base::Result<void> MemoryMenus::create_tray_impl(TrayIconSpec spec) {
  if (records_.trays.count(spec.id)) {
    return base::err("a tray icon with the id `" + spec.id + "` already exists");
  }
  // The key is copied first because spec is moved within the same emplace call, where spec.id
  // could already be emptied.
  std::string id = spec.id;
  records_.trays.emplace(id, MemoryTray{std::move(spec), 0});
  return {};
}

bool MemoryMenus::has_tray_impl(const std::string& id) { return records_.trays.count(id) > 0; }

base::Result<void> MemoryMenus::set_tray_menu_impl(const std::string& id, Menu menu) {
  auto it = records_.trays.find(id);
  if (it == records_.trays.end()) return base::err("no tray icon with the id `" + id + "`");
  it->second.spec.menu = std::move(menu);
  it->second.menu_sets++;
  return {};
}

// The app is also kept as a MemoryApp, since the full-screen methods reach its window records
// through inspect.
MemoryWindowState::MemoryWindowState(MemoryApp& app) : WindowStateHost(app), memory_(app) {}

std::vector<std::pair<std::string, bool>> MemoryWindowState::requests() {
  auto result = app().run_on_main([&] { return requests_; });
  return result.ok() ? *result : std::vector<std::pair<std::string, bool>>{};
}

void MemoryWindowState::report_exit_fullscreen() {
  (void)app().run_on_main([&] { exited_fullscreen(); });
}

void MemoryWindowState::set_title_bar_preferences(TitleBarPreferences preferences) {
  (void)app().run_on_main([&] { preferences_ = std::move(preferences); });
}

MemoryWindowState::Records MemoryWindowState::records() {
  auto result = app().run_on_main([&] { return records_; });
  return result.ok() ? *result : Records{};
}

TitleBarPreferences MemoryWindowState::title_bar_preferences_impl() {
  ++records_.preference_reads;
  return preferences_;
}

// The label is not looked up, so an action for an unknown window is logged too.
void MemoryWindowState::miniaturize_impl(const std::string& label) {
  records_.actions.emplace_back(label, Action::Miniaturize);
}

void MemoryWindowState::toggle_maximize_impl(const std::string& label) {
  records_.actions.emplace_back(label, Action::ToggleMaximize);
}

base::Result<bool> MemoryWindowState::is_fullscreen_impl(const std::string& label) {
  return memory_.inspect([&](MemoryApp::Records& records) -> base::Result<bool> {
    auto it = records.windows.find(label);
    if (it == records.windows.end()) return App::no_window(label);
    return it->second.fullscreen;
  });
}

base::Result<void> MemoryWindowState::set_fullscreen_impl(const std::string& label,
                                                          bool fullscreen) {
  // Logged before the lookup, so a request for an unknown label stays in the list although the
  // call fails.
  requests_.emplace_back(label, fullscreen);
  return memory_.inspect([&](MemoryApp::Records& records) -> base::Result<void> {
    auto it = records.windows.find(label);
    if (it == records.windows.end()) return App::no_window(label);
    it->second.fullscreen = fullscreen;
    return {};
  });
}

}  // namespace shell::memory
