// Menus of the desktop shell: the menu model (plain items, check items, submenus, separators and
// the shell's own standard items), the default menu bar, the application menu, tray icons with
// their menus, and the one application-wide list of menu listeners that every activation reaches.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.h"
#include "base/result.h"
#include "shell/context.h"
#include "shell/observers.h"

namespace shell {

class App;

// A keyboard shortcut in the shell's syntax: modifiers and one key joined by "+", for example
// "CmdOrCtrl+Shift+H". `CmdOrCtrl` is the Command key on macOS and Ctrl elsewhere.
struct Accelerator {
  bool command_or_control = false;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // One printable character as written ("[", "R", "1"), or a named key ("F11", "Enter",
  // "Escape", "Space", "Tab", "Backspace", "Delete", "Up", "Down", "Left", "Right", "Home",
  // "End", "PageUp", "PageDown", "Plus").
  std::string key;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads an accelerator; fails with a message naming the text for an unknown modifier or key, a
// missing key or a repeated modifier. Any thread.
base::Result<Accelerator> parse_accelerator(std::string_view text);

// What a standard item does; the shell carries these out itself and tells no listener.
enum class StandardAction {
  About,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullscreen,
  Minimize,
  Zoom,
};

struct MenuItem {
  enum class Kind { Plain, Check, Submenu, Separator, Standard };
  Kind kind = Kind::Plain;
  std::string id;    // plain and check items
  std::string text;  // the title of a submenu
  bool enabled = true;
  std::optional<std::string> accelerator;  // in the shell's syntax, checked when built
  bool checked = false;                    // check items
  std::vector<MenuItem> items;             // submenus
  StandardAction action = StandardAction::Quit;  // standard items

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A menu bar or a tray menu: its entries in order.
struct Menu {
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// --- menu builders (any thread; they only make values) ------------------------------------------

// Fail when the accelerator is not in the shell's syntax or the id is empty.
base::Result<MenuItem> plain_item(std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator = std::nullopt);
base::Result<MenuItem> check_item(std::string id, std::string text, bool enabled, bool checked,
                                  std::optional<std::string> accelerator = std::nullopt);
// Fails when the title is empty.
base::Result<MenuItem> submenu(std::string title, bool enabled, std::vector<MenuItem> items);
MenuItem separator();
MenuItem standard_item(StandardAction action, std::string text,
                       std::optional<std::string> accelerator = std::nullopt);

// The shell's default menu bar for the application named `product`: the application menu, then
// File, Edit, View, Window and Help with the platform's standard items.
Menu default_menu_bar(const std::string& product);

// The first plain or check item with `id`, searched through submenus; null when none.
const MenuItem* find_item(const Menu& menu, std::string_view id);
const MenuItem* find_submenu(const Menu& menu, std::string_view title);

// --- activations -----------------------------------------------------------------------------------

// One activation of a plain or check item, handed to each listener in turn. A listener that has
// carried out the item's action marks it handled, so that a later listener that knows the same
// id does not carry it out a second time.
struct MenuEvent {
  std::string id;
  bool handled = false;
};

// Called on the main thread.
using MenuListener = std::function<void(App& app, MenuEvent& event)>;
// Builds the application menu while the application is built. Main thread.
using AppMenuHook = std::function<base::Result<Menu>(App& app)>;

// A tray (menu-bar) icon, as it is created.
struct TrayIconSpec {
  std::string id;
  base::RgbaImage icon;
  bool icon_is_template = false;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  MenuListener listener;  // joins the application-wide list of menu listeners
};

// The menu area of a shell. Its public calls may be made from any thread; they carry the native
// work to the main thread.
class MenuHost {
 public:
  explicit MenuHost(App& app);
  virtual ~MenuHost() = default;
  MenuHost(const MenuHost&) = delete;
  MenuHost& operator=(const MenuHost&) = delete;

  // Replaces the application menu bar; the previous one is dropped.
  base::Result<void> set_app_menu(Menu menu);
  // Creates a tray icon and adds its listener to the application's menu listeners. Fails for an
  // id already in use or when the platform refuses the icon. The shell keeps the icon alive.
  base::Result<void> create_tray(TrayIconSpec spec);
  // Whether a tray icon with `id` exists.
  bool has_tray(const std::string& id);
  // Replaces the menu of the tray icon `id`; fails when there is none.
  base::Result<void> set_tray_menu(const std::string& id, Menu menu);

  // Adds a listener to the application-wide list. Any thread.
  void add_listener(MenuListener listener);
  // Hands an activation of `id` to every listener in the order they were added. Main thread:
  // backends call it when the user picks an item.
  void deliver(const std::string& id);

  // Runs the builder's application-menu hook and sets its menu; its error is the build's error.
  // Backends call it once while the application is built, before the event loop runs.
  base::Result<void> run_app_menu_hook();

 protected:
  // Main thread only.
  virtual base::Result<void> set_app_menu_impl(Menu menu) = 0;
  virtual base::Result<void> create_tray_impl(TrayIconSpec spec) = 0;
  virtual bool has_tray_impl(const std::string& id) = 0;
  virtual base::Result<void> set_tray_menu_impl(const std::string& id, Menu menu) = 0;

  App& app() { return app_; }

 private:
  App& app_;
  ObserverList<App&, MenuEvent&> listeners_;
};

}  // namespace shell
