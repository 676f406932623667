/*
 * Builds and searches menu values, parses accelerator texts, and carries menu work from any thread
 * to the main one. The builders are pure functions, and those that can fail do so before a menu
 * reaches a backend. MenuHost's public calls wrap the backend's _impl methods in run_on_main, so a
 * backend needs no thread handling of its own there. Activations take the opposite path: the
 * backend calls deliver, which passes one event along a single list shared by the builder's
 * listener, tray listeners and later additions.
 */
#include "shell/menus.h"

#include <array>
#include <utility>

#include "shell/app.h"

namespace shell {

namespace {

constexpr std::array<std::string_view, 15> kNamedKeys{
    "F11",  "Enter", "Escape", "Space", "Tab",    "Backspace", "Delete", "Up",
    "Down", "Left",  "Right",  "Home",  "End",    "PageUp",    "PageDown",
};

bool is_named_key(std::string_view key) {
  for (auto named : kNamedKeys) {
    if (key == named) return true;
  }
  if (key == "Plus") return true;
  // F1 to F24.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    // The digits are read as a decimal number: "F12" gives 1, then 12, and is accepted, while
    // "F25" is out of range. The check on key[1] turns away a leading zero, as in "F05".
    int number = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
    }
    return key[1] != '0' && number >= 1 && number <= 24;
  }
  return false;
}

// Sets the flag that name stands for. False has two causes, told apart by known: an unknown name,
// or a flag that is already set. Aliases share a flag, so "Ctrl+Control+A" counts as a repeat, but
// CmdOrCtrl has a flag apart from both Ctrl and Cmd. Names are case-sensitive.
bool set_modifier(Accelerator& accelerator, std::string_view name, bool& known) {
  bool* flag = nullptr;
  if (name == "CmdOrCtrl" || name == "CommandOrControl") flag = &accelerator.command_or_control;
  if (name == "Ctrl" || name == "Control") flag = &accelerator.control;
  if (name == "Shift") flag = &accelerator.shift;
  if (name == "Alt" || name == "Option") flag = &accelerator.alt;
  if (name == "Super" || name == "Cmd" || name == "Command") flag = &accelerator.super;
  known = flag != nullptr;
  if (!flag || *flag) return false;
  *flag = true;
  return true;
}

// Searches depth first in menu order, so an item inside an earlier submenu wins over a later one
// at the top. The caller must pass found as null, since a set pointer ends the search at once.
void collect_items(const std::vector<MenuItem>& items, std::string_view id,
                   const MenuItem*& found) {
  for (const auto& item : items) {
    if (found) return;
    if ((item.kind == MenuItem::Kind::Plain || item.kind == MenuItem::Kind::Check) &&
        item.id == id) {
      found = &item;
    } else if (item.kind == MenuItem::Kind::Submenu) {
      collect_items(item.items, id, found);
    }
  }
}

// Having no accelerator is valid. The parsed form is dropped because a menu item keeps the text.
base::Result<void> check_accelerator(const std::optional<std::string>& accelerator) {
  if (!accelerator) return {};
  auto parsed = parse_accelerator(*accelerator);
  if (!parsed) return std::move(parsed).take_error();
  return {};
}

}  // namespace

// Takes modifiers off the front until only the key is left. "CmdOrCtrl+Shift+H" sets two flags and
// leaves "H"; "CmdOrCtrl++" leaves "+", whose plus at position 0 makes it the key. "Ctrl+" ends in
// a lone plus, and "Ctrl++A" fails on an empty part once "Ctrl+" is removed.
base::Result<Accelerator> parse_accelerator(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return base::err("the accelerator \"" + std::string(text) + "\" " + std::string(why));
  };
  Accelerator accelerator;
  std::string_view rest = text;
  for (;;) {
    auto plus = rest.find('+');
    // A "+" at the very end is the key itself, as in "CmdOrCtrl++".
    if (plus == std::string_view::npos || plus + 1 == rest.size()) {
      if (plus != std::string_view::npos && plus != 0) return bad("ends in a lone +");
      break;
    }
    if (plus == 0) return bad("has an empty part");
    std::string_view name = rest.substr(0, plus);
    bool known = false;
    if (!set_modifier(accelerator, name, known)) {
      return bad(known ? "repeats a modifier" : "has an unknown modifier");
    }
    rest.remove_prefix(plus + 1);
  }
  if (rest.empty()) return bad("has no key");
  // A single key must be visible ASCII, 0x21 to 0x7e, so a blank has to be written as "Space".
  // Letter case is kept as given.
  bool single = rest.size() == 1 && static_cast<unsigned char>(rest[0]) > 0x20 &&
                static_cast<unsigned char>(rest[0]) < 0x7f;
  if (!single && !is_named_key(rest)) return bad("has an unknown key");
  accelerator.key = std::string(rest);
  return accelerator;
}

base::Result<MenuItem> plain_item(std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
  if (id.empty()) return base::err("a menu item needs an id");
  if (auto checked = check_accelerator(accelerator); !checked) return std::move(checked).take_error();
  MenuItem item;
  item.kind = MenuItem::Kind::Plain;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  item.accelerator = std::move(accelerator);
  return item;
}

base::Result<MenuItem> check_item(std::string id, std::string text, bool enabled, bool checked,
                                  std::optional<std::string> accelerator) {
  // Going through plain_item applies the same id and accelerator checks; only the kind and the
  // tick differ.
  auto item = plain_item(std::move(id), std::move(text), enabled, std::move(accelerator));
  if (!item) return item;
  item->kind = MenuItem::Kind::Check;
  item->checked = checked;
  return item;
}

base::Result<MenuItem> submenu(std::string title, bool enabled, std::vector<MenuItem> items) {
  if (title.empty()) return base::err("a submenu needs a title");
  MenuItem item;
  item.kind = MenuItem::Kind::Submenu;
  item.text = std::move(title);
  item.enabled = enabled;
  item.items = std::move(items);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return item;
}

// Takes the accelerator as given, without parsing it, and sets no id, so find_item never returns
// such an item.
MenuItem standard_item(StandardAction action, std::string text,
                       std::optional<std::string> accelerator) {
  MenuItem item;
  item.kind = MenuItem::Kind::Standard;
  item.action = action;
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  return item;
}

Menu default_menu_bar(const std::string& product) {
  // Unlike submenu, this returns a bare item rather than a Result, which lets the whole menu bar
  // be built without error handling.
  auto group = [](std::string title, std::vector<MenuItem> items) {
    MenuItem item;
    item.kind = MenuItem::Kind::Submenu;
    item.text = std::move(title);
    item.items = std::move(items);
    return item;
  };
  using A = StandardAction;
  Menu menu;
  menu.items.push_back(group(product, {
                                          standard_item(A::About, "About " + product),
                                          separator(),
                                          standard_item(A::Quit, "Quit " + product, "CmdOrCtrl+Q"),
                                      }));
  menu.items.push_back(group("File", {standard_item(A::CloseWindow, "Close Window", "CmdOrCtrl+W")}));
  menu.items.push_back(group("Edit", {
                                         standard_item(A::Undo, "Undo", "CmdOrCtrl+Z"),
                                         standard_item(A::Redo, "Redo", "CmdOrCtrl+Shift+Z"),
                                         separator(),
                                         standard_item(A::Cut, "Cut", "CmdOrCtrl+X"),
                                         standard_item(A::Copy, "Copy", "CmdOrCtrl+C"),
                                         standard_item(A::Paste, "Paste", "CmdOrCtrl+V"),
                                         standard_item(A::SelectAll, "Select All", "CmdOrCtrl+A"),
                                     }));
#if defined(__APPLE__)
  // Parsed, this sets the control and super flags, not command_or_control.
  const char* fullscreen_key = "Ctrl+Cmd+F";
#else
  const char* fullscreen_key = "F11";
#endif
  menu.items.push_back(
      group("View", {standard_item(A::ToggleFullscreen, "Toggle Full Screen", fullscreen_key)}));
  menu.items.push_back(group("Window", {
                                           standard_item(A::Minimize, "Minimize", "CmdOrCtrl+M"),
                                           standard_item(A::Zoom, "Zoom"),
                                       }));
  menu.items.push_back(group("Help", {}));
  return menu;
}

// The pointer leads into menu, so it holds only while that menu lives and its items are not
// changed.
const MenuItem* find_item(const Menu& menu, std::string_view id) {
  const MenuItem* found = nullptr;
  collect_items(menu.items, id, found);
  return found;
}

// Looks at the top level only and compares the title exactly.
const MenuItem* find_submenu(const Menu& menu, std::string_view title) {
  for (const auto& item : menu.items) {
    if (item.kind == MenuItem::Kind::Submenu && item.text == title) return &item;
  }
  return nullptr;
}

MenuHost::MenuHost(App& app) : app_(app) {
  // Added at construction, so the builder's listener comes ahead of those from trays and
  // add_listener.
  if (app.builder().menu_listener) listeners_.add(app.builder().menu_listener);
}

base::Result<void> MenuHost::set_app_menu(Menu menu) {
  return app_.run_on_main([&] { return set_app_menu_impl(std::move(menu)); });
}

base::Result<void> MenuHost::create_tray(TrayIconSpec spec) {
  // Copied out before spec is moved away, and added only once the tray exists, so a refused tray
  // leaves no listener behind.
  MenuListener listener = spec.listener;
  auto created = app_.run_on_main([&] { return create_tray_impl(std::move(spec)); });
  if (!created) return created;
  if (listener) add_listener(std::move(listener));
  return {};
}

bool MenuHost::has_tray(const std::string& id) {
  auto result = app_.run_on_main([&] { return has_tray_impl(id); });
  return result.ok() && *result;
}

base::Result<void> MenuHost::set_tray_menu(const std::string& id, Menu menu) {
  return app_.run_on_main([&] { return set_tray_menu_impl(id, std::move(menu)); });
}

void MenuHost::add_listener(MenuListener listener) { listeners_.add(std::move(listener)); }

void MenuHost::deliver(const std::string& id) {
  // Listeners run with no lock held: one may create a tray icon, which adds a listener.
  MenuEvent event{id};
  listeners_.notify(app_, event);
}

base::Result<void> MenuHost::run_app_menu_hook() {
  const auto& hook = app_.builder().app_menu;
  // Without a hook this succeeds and sets no menu, not even the default one.
  if (!hook) return {};
  auto menu = app_.run_on_main([&] { return hook(app_); });
  if (!menu) return std::move(menu).take_error();
  return set_app_menu(std::move(menu).value());
}

}  // namespace shell
