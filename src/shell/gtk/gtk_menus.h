// The GTK menus: the application menu as a GtkMenuBar packed above the web view of each decorated
// window (GTK 3 shows a GtkApplication menubar only in GtkApplicationWindows, which these windows
// are not), its accelerators in a GtkAccelGroup per window; tray icons through
// libayatana-appindicator with GtkMenus; full screen and its window-state events.
// Private to src/shell/gtk/.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/menus.h"
#include "shell/window_state.h"

namespace shell::gtk {

class GtkApp;
struct GtkWindowRecord;
class GtkTray;  // gtk_tray.cpp
struct GtkTrayDeleter {
  void operator()(GtkTray* tray) const;  // main thread
};
using GtkTrayPtr = std::unique_ptr<GtkTray, GtkTrayDeleter>;

// What a GTK menu item carries to its "activate" handler.
struct GtkItemData;

class GtkMenus : public MenuHost {
 public:
  explicit GtkMenus(GtkApp& app);
  ~GtkMenus() override;

  // A window was created: a decorated window gets the menu bar above its web view. Main thread.
  void window_created(GtkWindowRecord* record);

  // Builds a GtkMenu of `items` whose activations reach the menu listeners; standard items act on
  // the window `window_label` (empty: no window). With `accel`, items get their accelerators.
  // Main thread.
  GtkWidget* build_menu(const std::vector<MenuItem>& items, const std::string& window_label,
                        GtkAccelGroup* accel);

  // A menu item was activated by the user. Main thread.
  void activated(GtkItemData& data, GtkMenuItem* item);

 protected:
  base::Result<void> set_app_menu_impl(Menu menu) override;
  base::Result<void> create_tray_impl(TrayIconSpec spec) override;
  bool has_tray_impl(const std::string& id) override;
  base::Result<void> set_tray_menu_impl(const std::string& id, Menu menu) override;

 private:
  struct WindowBar {
    GtkWindow* window = nullptr;
    GtkWidget* bar = nullptr;
    GtkAccelGroup* accel = nullptr;
  };
  void fill_bar(const std::string& label, WindowBar& bar);
  void run_standard(StandardAction action, const std::string& window_label);
  static void on_window_destroy(GtkWidget* window, gpointer data);

  GtkApp& gtk_app_;
  std::optional<Menu> app_menu_;
  std::map<std::string, WindowBar> bars_;  // by window label
  std::map<std::string, GtkTrayPtr> trays_;
  bool restoring_ = false;  // a check item's state is being put back; its activation is ours
};

// Creates an indicator for `spec` whose menu is built by `menus`. Main thread (gtk_tray.cpp).
base::Result<GtkTrayPtr> create_gtk_tray(GtkMenus& menus, const std::string& identifier,
                                         const TrayIconSpec& spec);
void set_gtk_tray_menu(GtkMenus& menus, GtkTray& tray, const Menu& menu);

class GtkWindowState : public WindowStateHost {
 public:
  explicit GtkWindowState(GtkApp& app);

  // Watches the window's state for leaving full screen. Main thread.
  void window_created(GtkWindowRecord* record);

 protected:
  base::Result<bool> is_fullscreen_impl(const std::string& label) override;
  base::Result<void> set_fullscreen_impl(const std::string& label, bool fullscreen) override;
  TitleBarPreferences title_bar_preferences_impl() override;
  void miniaturize_impl(const std::string& label) override;
  void toggle_maximize_impl(const std::string& label) override;

 private:
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  GtkApp& gtk_app_;
};

}  // namespace shell::gtk
