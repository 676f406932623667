// The in-memory menus and window state: exact records of the menu bar, the tray icons and their
// menus, and of full-screen requests; tests pick menu items and report windows leaving full
// screen.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/menus.h"
#include "shell/window_state.h"

namespace shell::memory {

class MemoryApp;

struct MemoryTray {
  TrayIconSpec spec;  // as created; its menu replaced by set_tray_menu
  int menu_sets = 0;  // how often its menu was replaced
};

struct MenuRecords {
  std::optional<Menu> app_menu;  // the current menu bar
  int app_menu_sets = 0;
  std::map<std::string, MemoryTray> trays;  // by id
};

class MemoryMenus : public MenuHost {
 public:
  explicit MemoryMenus(MemoryApp& app);

  // Runs `f` with the records on the loop thread.
  template <class F>
  auto inspect(F f);

  // The user picks the item `id` from the menu bar or a tray menu: when a current menu has a
  // plain or check item with that id, every listener gets it on the loop thread. Answers whether
  // there was such an item. Any thread but the loop thread.
  bool activate(const std::string& id);

 protected:
  base::Result<void> set_app_menu_impl(Menu menu) override;
  base::Result<void> create_tray_impl(TrayIconSpec spec) override;
  bool has_tray_impl(const std::string& id) override;
  base::Result<void> set_tray_menu_impl(const std::string& id, Menu menu) override;

 private:
  MenuRecords records_;  // loop thread only
};

class MemoryWindowState : public WindowStateHost {
 public:
  explicit MemoryWindowState(MemoryApp& app);

  // What set_fullscreen was asked, in order (label, on).
  std::vector<std::pair<std::string, bool>> requests();
  // A window has left full screen: the observers run on the loop thread. Setting full screen off
  // does not report it by itself, so tests choose whether the report comes.
  void report_exit_fullscreen();

  // The title-bar preference from now on, and what the window area did and read. Any thread.
  enum class Action { Miniaturize, ToggleMaximize };
  struct Records {
    std::vector<std::pair<std::string, Action>> actions;  // label, action
    int preference_reads = 0;
  };
  void set_title_bar_preferences(TitleBarPreferences preferences);
  Records records();

 protected:
  base::Result<bool> is_fullscreen_impl(const std::string& label) override;
  base::Result<void> set_fullscreen_impl(const std::string& label, bool fullscreen) override;
  TitleBarPreferences title_bar_preferences_impl() override;
  void miniaturize_impl(const std::string& label) override;
  void toggle_maximize_impl(const std::string& label) override;

 private:
  MemoryApp& memory_;
  // Loop thread only.
  std::vector<std::pair<std::string, bool>> requests_;
  TitleBarPreferences preferences_;
  Records records_;
};

template <class F>
auto MemoryMenus::inspect(F f) {
  auto result = app().run_on_main([&] { return f(records_); });
  return std::move(result).value();
}

}  // namespace shell::memory
