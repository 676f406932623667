/*
 * Builds the menu bar and the tray menu, and carries out the ids that come back when an item is
 * activated. Items and handlers are tied together only by id strings, so both sides must change
 * together. A builder hands the first failed item up as an error, so a partly built menu is never
 * set. The environment submenu can sit in both menus, which is why both listeners try the
 * environment ids before their own.
 */
#include "lib/menus.h"

#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/png.h"
#include "lib/context.h"
#include "lib/environment.h"
#include "service/environment.h"
#include "service/main_window.h"

namespace brivet {

namespace {

// The environment items are carried out once per activation, by whichever listener hears it
// first; answers whether the id was one of them.
bool environment_item(shell::App& app, shell::MenuEvent& event) {
  const std::string& id = event.id;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // "env-local" passes and "my-env-local" does not.
  if (id.rfind("env-", 0) != 0) return false;
  // Still true when the other listener has done the work, so the caller stops here and does not
  // try its own ids.
  if (event.handled) return true;
  event.handled = true;
  if (id == "env-port") {
    prompt_local_port(app);
  } else {
    // Dropping the four characters of "env-" leaves the name: "env-local" gives "local". The port
    // item is caught above, or it would be taken for an environment called "port".
    switch_environment(app, id.substr(4));
  }
  return true;
}

// `add` reports an item that cannot be made, and the first such error becomes the result in place
// of the menu. The ids are the ones on_app_menu compares against; one renamed only here would do
// nothing when chosen.
base::Result<shell::MenuItem> build_go_menu() {
  struct Entry {
    const char* id;
    const char* text;
    const char* accelerator;
  };
  std::vector<shell::MenuItem> items;
  auto add = [&](const Entry& entry) -> base::Result<void> {
    auto item = shell::plain_item(entry.id, entry.text, true, std::string(entry.accelerator));
    if (!item) return std::move(item).take_error();
    items.push_back(std::move(*item));
    return {};
  };
  for (const Entry& entry : {Entry{"go-back", "Back", "CmdOrCtrl+["},
                             Entry{"go-forward", "Forward", "CmdOrCtrl+]"},
                             Entry{"go-home", "Brivet Home", "CmdOrCtrl+Shift+H"}}) {
    if (auto added = add(entry); !added) return std::move(added).take_error();
  }
  items.push_back(shell::separator());
  if (auto added = add({"go-reload", "Reload", "CmdOrCtrl+R"}); !added) {
    return std::move(added).take_error();
  }
  return shell::submenu("Go", true, std::move(items));
}

}  // namespace

base::Result<shell::MenuItem> build_environment_menu(shell::App& app) {
  std::uint16_t port = local_port(app);
  // The shell is given app_menu_hook before setup creates the `Brivet` state, so a build has to
  // work without it.
  base::Url current = app.try_state<Brivet>() ? base_address(app)
                                              : environment_address(stored_environment(app), port);
  std::vector<shell::MenuItem> items;
  for (const auto& entry : kEnvironments) {
    base::Url address = environment_address(entry.name, port);
    // When the start address came from BRIVET_URL and shares no environment's origin, every item
    // is left unchecked.
    auto item = shell::check_item("env-" + std::string(entry.name),
                                  environment_label(entry.name, entry.label, port), true,
                                  base::same_origin(address, current));
    if (!item) return std::move(item).take_error();
    items.push_back(std::move(*item));
  }
  items.push_back(shell::separator());
  auto port_item = shell::plain_item("env-port", "Local Port\u2026", true);
  if (!port_item) return std::move(port_item).take_error();
  items.push_back(std::move(*port_item));
  return shell::submenu("Environment", true, std::move(items));
}

base::Result<shell::Menu> build_app_menu(shell::App& app) {
  shell::Menu menu = shell::default_menu_bar(app.context().product_name());
  auto go = build_go_menu();
  if (!go) return std::move(go).take_error();
  menu.items.push_back(std::move(*go));
  // Access is asked at each build, so a change of access shows only once the menus are built
  // again, as set_environment_access does.
  if (has_environment_access(app)) {
    auto environment = build_environment_menu(app);
    if (!environment) return std::move(environment).take_error();
    menu.items.push_back(std::move(*environment));
  }
  return menu;
}

base::Result<shell::Menu> build_tray_menu(shell::App& app) {
  auto open = shell::plain_item("open", "Open Brivet", true);
  if (!open) return std::move(open).take_error();
  auto quit = shell::plain_item("quit", "Quit Brivet", true);
  if (!quit) return std::move(quit).take_error();
  shell::Menu menu;
  menu.items.push_back(std::move(*open));
  menu.items.push_back(shell::separator());
  if (has_environment_access(app)) {
    auto environment = build_environment_menu(app);
    if (!environment) return std::move(environment).take_error();
    menu.items.push_back(std::move(*environment));
    menu.items.push_back(shell::separator());
  }
  menu.items.push_back(std::move(*quit));
  return menu;
}

void refresh_menus(shell::App& app) {
  if (auto menu = build_app_menu(app)) (void)app.menus().set_app_menu(std::move(*menu));
  std::string id(kTrayId);
  // Without a tray icon of this id the new tray menu is dropped; create_tray_icon builds its own
  // when it runs.
  bool found = app.menus().has_tray(id);
  auto tray_menu = build_tray_menu(app);
  if (found && tray_menu) (void)app.menus().set_tray_menu(id, std::move(*tray_menu));
}

void on_app_menu(shell::App& app, shell::MenuEvent& event) {
  if (environment_item(app, event)) return;
  const std::string& id = event.id;
  const char* script = nullptr;
  if (id == "go-back") script = "history.back()";
  if (id == "go-forward") script = "history.forward()";
  if (id == "go-reload") script = "location.reload()";
  bool home = id == "go-home";
  // An id that is neither a script nor home, such as the tray's "open", is not for this listener
  // and is left alone.
  if (!script && !home) return;
  // Navigation needs the main window; a missing one is not created for it.
  if (!app.has_window("main")) return;
  // Back, forward and reload run inside the page that is loaded, while home loads the current base
  // address, which a switch of environment may have changed.
  if (home) {
    (void)app.navigate("main", base_address(app));
  } else {
    (void)app.eval("main", script);
  }
}

void on_tray_menu(shell::App& app, shell::MenuEvent& event) {
  if (environment_item(app, event)) return;
  if (event.id == "open") {
    (void)show_main(app, "/");
  } else if (event.id == "quit") {
    app.exit(0);
  }
}

base::Result<void> install_app_menu(shell::App& app) {
  auto menu = build_app_menu(app);
  if (!menu) return std::move(menu).take_error();
  return app.menus().set_app_menu(std::move(*menu));
}

base::Result<void> create_tray_icon(shell::App& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return std::move(menu).take_error();
  shell::TrayIconSpec spec;
  tray_id(spec);
  auto icon = base::decode_png(packaged_tray_icon());
  if (!icon) base::fatal("the menu bar icon");
  spec.icon = std::move(*icon);
  // As a template, macOS would draw the icon from its transparency alone and lose the picture's
  // colours.
  spec.icon_is_template = false;
  tray_tooltip(spec);
  // This is only the first menu: refresh_menus later finds the icon by kTrayId and replaces it, so
  // tray_id must set that same id.
  spec.menu = std::move(*menu);
  spec.menu_on_left_click = true;
  spec.listener = on_tray_menu;
  return app.menus().create_tray(std::move(spec));
}

base::Result<shell::Menu> app_menu_hook(shell::App& app) { return build_app_menu(app); }

void tray_id(shell::TrayIconSpec& spec) { spec.id = std::string(kTrayId); }

void tray_tooltip(shell::TrayIconSpec& spec) { spec.tooltip = std::string(kTrayTooltip); }

}  // namespace brivet
