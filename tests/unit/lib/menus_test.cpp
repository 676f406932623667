/*
 * Runs the menu bar and the tray menu against an in-memory shell that records menus, windows and
 * activations. Menus are turned into text, so one comparison covers order, labels, accelerators
 * and check marks. Most tests start the app through the fixture, which builds the menu bar once
 * from the builder's hook and again in setup, then activate an item or change access and read the
 * records. The Environment submenu depends on access, and its check mark on the current address.
 * The last two tests cover accelerator parsing and item builders without an app.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/environment.h"
#include "lib/menus.h"
#include "lib/run.h"
#include "service/environment.h"
#include "service/main_window.h"
#include "support/app_runner.h"
#include "support/lib_fixture.h"

namespace {

using shell::Menu;
using shell::MenuItem;
using testing_support::eventually;
using testing_support::ScopedEnv;

// What a menu shows, one line per entry, submenus indented: "id|text|accelerator|checked".
void describe(const std::vector<MenuItem>& items, const std::string& indent, std::string& out) {
  // Appends to one string and recurses into submenus with two more spaces of indent, so nesting
  // shows in the expected text. Separators have no id and are written as dashes.
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        out += indent + "---\n";
        break;
      case MenuItem::Kind::Submenu:
        out += indent + "[" + item.text + "]\n";
        describe(item.items, indent + "  ", out);
        break;
      case MenuItem::Kind::Standard:
        out += indent + "(standard) " + item.text + "\n";
        break;
      default:
        // Plain and check items share this branch. The last field exists only for check items,
        // which is why a checked one without an accelerator reads \"env-staging|Staging||x\" and a
        // search for \"||x\" finds any checked entry in the Environment menu.
        out += indent + item.id + "|" + item.text + "|" + item.accelerator.value_or("") +
               (item.kind == MenuItem::Kind::Check ? (item.checked ? "|x" : "|o") : "") + "\n";
    }
  }
}

std::string describe(const std::vector<MenuItem>& items) {
  std::string out;
  describe(items, "", out);
  return out;
}

// The start-up steps that concern the menus, in setup's order (the whole setup also starts the
// island and the update thread, which these tests leave out).
base::Result<void> menu_setup(shell::App& app) {
  // The state has to be in place before the menus are built, because the check mark follows the
  // address it holds. Each later step runs only if the one before succeeded, and the first failure
  // is returned.
  app.manage(std::make_shared<brivet::Brivet>(brivet::startup_address(app)));
  if (auto menu = brivet::install_app_menu(app); !menu) return menu;
  if (auto shown = brivet::show_main(app, "/"); !shown) return shown;
  return brivet::create_tray_icon(app);
}

// The app started as the product starts it: the builder's menu hook and listener, then setup.
class MenusTest : public testing_support::LibTest {
 protected:
  // The hook runs before setup and therefore without the state; setup then builds the bar a second
  // time. Tests that need BRIVET_URL or stored files must prepare them before this call.
  void start() {
    shell::Builder builder;
    builder.app_menu = brivet::app_menu_hook;
    builder.menu_listener = brivet::on_app_menu;
    builder.setup = menu_setup;
    ASSERT_TRUE(app(builder).start());
  }

  shell::memory::MemoryMenus& menus() { return app().memory_menus(); }
  Menu app_menu() {
    return menus().inspect([](shell::memory::MenuRecords& r) { return r.app_menu.value(); });
  }
  Menu tray_menu() {
    return menus().inspect([](shell::memory::MenuRecords& r) { return r.trays.at("brivet").spec.menu; });
  }
  // Counts how often the bar was set, which shows a needless rebuild that the menu's content would
  // not reveal.
  int app_menu_sets() {
    return menus().inspect([](shell::memory::MenuRecords& r) { return r.app_menu_sets; });
  }
  // Returns the submenu's entries as text, or \"(none)\" when there is no such submenu, which
  // keeps that case apart from an empty one. The pointer refers into the menu passed in, but the
  // result is a copy, so a temporary menu is fine as the argument.
  std::string environment_in(const Menu& menu) {
    const MenuItem* environment = shell::find_submenu(menu, "Environment");
    if (!environment) {
      // The tray menu holds it below its first entries.
      for (const auto& item : menu.items) {
        if (item.kind == MenuItem::Kind::Submenu && item.text == "Environment") environment = &item;
      }
    }
    return environment ? describe(environment->items) : "(none)";
  }
  int main_loads_of(const std::string& address) {
    return app().inspect([&](auto& r) {
      int count = 0;
      // The comparison adds 1 for each load of exactly this address; repeated loads count
      // separately, which is how a doubled switch is detected.
      for (const auto& url : r.windows.at("main").loads) count += url.href() == address;
      return count;
    });
  }
  // Insists that some menu holds the id. Tests of ids that no menu has call the in-memory menus
  // directly instead.
  void activate(const std::string& id) { ASSERT_TRUE(menus().activate(id)) << id; }
};

const char* const kGo =
    "[Go]\n"
    "  go-back|Back|CmdOrCtrl+[\n"
    "  go-forward|Forward|CmdOrCtrl+]\n"
    "  go-home|Brivet Home|CmdOrCtrl+Shift+H\n"
    "  ---\n"
    "  go-reload|Reload|CmdOrCtrl+R\n";

TEST_F(MenusTest, WithoutAccessTheMenusHaveNoEnvironment) {
  start();
  Menu bar = app_menu();
  std::vector<std::string> titles;
  for (const auto& item : bar.items) titles.push_back(item.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"Brivet", "File", "Edit", "View", "Window", "Help",
                                              "Go"}));
  // The braces wrap the last entry in a list of one, because describe takes a list. Go comes last
  // only while there is no Environment menu.
  EXPECT_EQ(describe({bar.items.back()}), kGo);
  EXPECT_NE(describe(bar.items).find("(standard) Quit Brivet"), std::string::npos);
  EXPECT_EQ(describe(tray_menu().items), "open|Open Brivet|\n---\nquit|Quit Brivet|\n");
}

TEST_F(MenusTest, WithAccessProductionIsChecked) {
  grant_access();
  start();
  const std::string environment =
      "env-production|Production||x\n"
      "env-staging|Staging||o\n"
      "env-local|Local (localhost:8787)||o\n"
      "---\n"
      "env-port|Local Port\xE2\x80\xA6|\n";
  Menu bar = app_menu();
  EXPECT_EQ(bar.items.back().text, "Environment");
  EXPECT_EQ(environment_in(bar), environment);
  std::string indented;
  // The tray holds the same submenu one level deeper, so each line gets two more spaces. The end
  // is one past the newline, which keeps the newline in the piece. The text must end in a newline:
  // otherwise find gives npos, npos + 1 is 0, and the loop would never finish.
  for (std::size_t at = 0; at < environment.size();) {
    std::size_t end = environment.find('\n', at) + 1;
    indented += "  " + environment.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(describe(tray_menu().items),
            "open|Open Brivet|\n---\n[Environment]\n" + indented + "---\nquit|Quit Brivet|\n");
}

TEST_F(MenusTest, SwitchingToLocalChecksItInBothMenusAndSwitchesOnce) {
  grant_access();
  start();
  activate("env-local");
  // Both menus are read again after the switch, because each is a separate copy that has to be
  // rebuilt for the mark to move.
  for (const Menu& menu : {app_menu(), tray_menu()}) {
    EXPECT_EQ(environment_in(menu),
              "env-production|Production||o\n"
              "env-staging|Staging||o\n"
              "env-local|Local (localhost:8787)||x\n"
              "---\n"
              "env-port|Local Port\xE2\x80\xA6|\n");
  }
  EXPECT_EQ(base(), "http://localhost:8787/");
  // Both listeners hear the activation; the switch ran once.
  EXPECT_EQ(main_loads_of("http://localhost:8787/"), 1);
  EXPECT_EQ(read_data("environment"), "local");
}

TEST_F(MenusTest, AnAddressOfNoEnvironmentChecksNothing) {
  // The variable must be set before start, since the start-up address is taken from it. No
  // environment has this address, and the menus must not fall back to marking the stored or
  // default one.
  ScopedEnv url("BRIVET_URL", "http://127.0.0.1:9999/");
  grant_access();
  start();
  EXPECT_EQ(environment_in(app_menu()).find("||x"), std::string::npos) << environment_in(app_menu());
  EXPECT_EQ(environment_in(tray_menu()).find("||x"), std::string::npos);
}

TEST_F(MenusTest, TheBuildersMenuChecksTheStoredEnvironmentAndSetupTheState) {
  ScopedEnv url("BRIVET_URL", "http://localhost:8787/");
  grant_access();
  write_data("environment", "staging");
  // Before setup there is no `Brivet` state: the stored choice is what the first build checks.
  shell::Builder hook_only;
  // No listener and no setup are given, so the app stops at the first build and its result can be
  // examined. The stored name is staging while BRIVET_URL points to local, which makes it visible
  // which of the two sources a build has used.
  hook_only.app_menu = brivet::app_menu_hook;
  ASSERT_TRUE(app(hook_only).start());
  EXPECT_NE(environment_in(app_menu()).find("env-staging|Staging||x"), std::string::npos);
  EXPECT_EQ(app_menu_sets(), 1);
  // Setup builds it again once the state holds BRIVET_URL's address.
  ASSERT_TRUE(on_loop([&] { return menu_setup(app()).ok(); }));
  EXPECT_EQ(app_menu_sets(), 2);
  EXPECT_NE(environment_in(app_menu()).find("env-local|Local (localhost:8787)||x"),
            std::string::npos);
}

TEST_F(MenusTest, TheTrayIconIsCreatedAsSpecified) {
  start();
  auto tray = menus().inspect([](shell::memory::MenuRecords& r) { return r.trays.at("brivet").spec; });
  EXPECT_EQ(tray.id, "brivet");
  EXPECT_EQ(tray.tooltip, "Brivet");
  EXPECT_EQ(tray.icon.width, 44u);
  EXPECT_EQ(tray.icon.height, 44u);
  EXPECT_FALSE(tray.icon_is_template);
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_TRUE(tray.listener);
}

TEST_F(MenusTest, GoItemsActOnTheMainWindow) {
  start();
  activate("go-back");
  activate("go-forward");
  activate("go-reload");
  // The three items run scripts in the page, recorded in the order of activation. Going home is a
  // navigation instead, so it is checked by the window's address.
  EXPECT_EQ(app().inspect([](auto& r) { return r.windows.at("main").scripts; }),
            (std::vector<std::string>{"history.back()", "history.forward()", "location.reload()"}));
  // Moves the window away from the start page first; otherwise going home would leave the address
  // unchanged and prove nothing.
  ASSERT_TRUE(app().navigate("main", url("https://app.brivet.example/threads/7")));
  activate("go-home");
  EXPECT_EQ(app().inspect([](auto& r) { return r.windows.at("main").url.href(); }),
            "https://app.brivet.example/");
}

TEST_F(MenusTest, GoItemsWithoutTheMainWindowDoNothing) {
  start();
  ASSERT_TRUE(app().destroy("main"));
  // The number of windows ever created is compared as well, since a window that was made and
  // closed again would escape has_window.
  auto created = app().inspect([](auto& r) { return r.created.size(); });
  for (const char* id : {"go-back", "go-forward", "go-home", "go-reload"}) activate(id);
  EXPECT_FALSE(app().has_window("main"));
  EXPECT_EQ(app().inspect([](auto& r) { return r.created.size(); }), created);
}

// Covers both states in which the window is not on screen: hidden, where it is shown again, and
// destroyed, where a new one is made. The Go items, by contrast, never create it.
TEST_F(MenusTest, OpenShowsTheMainWindowAndQuitExitsWithZero) {
  start();
  ASSERT_TRUE(app().hide("main"));
  activate("open");
  EXPECT_TRUE(app().inspect([](auto& r) { return r.windows.at("main").visible; }));
  ASSERT_TRUE(app().destroy("main"));
  activate("open");
  EXPECT_TRUE(app().has_window("main"));
  // Closing the main window must not end the app; the exit code is set only by the quit item.
  EXPECT_FALSE(app().inspect([](auto& r) { return r.exit_code.has_value(); }));
  activate("quit");
  EXPECT_EQ(app().inspect([](auto& r) { return r.exit_code; }), 0);
}

TEST_F(MenusTest, LocalPortOpensOnePrompt) {
  grant_access();
  start();
  app().set_port_dialog_answer(std::nullopt);
  activate("env-port");
  auto prompts = [&] { return app().inspect([](auto& r) { return r.port_dialogs.size(); }); };
  // Waits for at least one prompt, not exactly one, so that two quick prompts do not keep it
  // waiting for a count that has already passed.
  EXPECT_TRUE(eventually([&] { return prompts() >= 1; }));
  // A second prompt would come from another thread a little later; the pause gives it time to show
  // up before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(prompts(), 1u);
}

TEST_F(MenusTest, UnknownIdsAndIdsOfNoMenuDoNothing) {
  start();
  EXPECT_FALSE(menus().activate("env-staging"));  // no Environment menu without access
  // Ids are matched with their case, so this is not the go-back item.
  EXPECT_FALSE(menus().activate("Go-Back"));
  EXPECT_EQ(base(), "https://app.brivet.example/");
}

TEST_F(MenusTest, AccessChangesAndSwitchesRefreshTheMenus) {
  start();
  // Taken after start-up, so the comparisons below do not depend on how many times starting sets
  // the bar.
  int sets = app_menu_sets();
  // The access already in force: nothing is rebuilt.
  on_loop([&] { brivet::set_environment_access(app(), false); });
  EXPECT_EQ(app_menu_sets(), sets);

  on_loop([&] { brivet::set_environment_access(app(), true); });
  EXPECT_EQ(app_menu_sets(), sets + 1);
  EXPECT_NE(environment_in(tray_menu()), "(none)");

  EXPECT_TRUE(on_loop([&] { return brivet::set_environment(app(), "staging").ok(); }));
  EXPECT_NE(environment_in(app_menu()).find("env-staging|Staging||x"), std::string::npos);
  EXPECT_NE(environment_in(tray_menu()).find("env-staging|Staging||x"), std::string::npos);

  // Revoking away from production switches back, and the Environment menus go.
  on_loop([&] { brivet::set_environment_access(app(), false); });
  EXPECT_EQ(base(), "https://app.brivet.example/");
  EXPECT_EQ(environment_in(app_menu()), "(none)");
  EXPECT_EQ(environment_in(tray_menu()), "(none)");
  // The three sets are the grant, the switch to staging and the revocation. Revoking both moves
  // back to production and removes the submenu, yet it sets the tray menu just once, and creating
  // the tray icon is not counted.
  auto tray_sets = menus().inspect([](shell::memory::MenuRecords& r) { return r.trays.at("brivet").menu_sets; });
  EXPECT_EQ(tray_sets, 3);
}

// Here revoking changes no address, so the refresh has to come from the change of access itself
// and not from a switch.
TEST_F(MenusTest, RevokingOnProductionTakesTheEnvironmentMenusAway) {
  start();
  on_loop([&] { brivet::set_environment_access(app(), true); });
  ASSERT_NE(environment_in(app_menu()), "(none)");
  on_loop([&] { brivet::set_environment_access(app(), false); });
  EXPECT_EQ(base(), "https://app.brivet.example/");
  EXPECT_EQ(environment_in(app_menu()), "(none)");
  EXPECT_EQ(environment_in(tray_menu()), "(none)");
}

TEST_F(MenusTest, RefreshWithoutATrayIconStillSetsTheMenuBar) {
  grant_access();
  // The app is not started through setup, so no tray icon exists. The refresh must skip the tray
  // without giving up on the bar, and must not create an icon either.
  set_base("https://staging.brivet.example/");
  on_loop([&] { brivet::refresh_menus(app()); });
  EXPECT_NE(environment_in(app_menu()).find("env-staging|Staging||x"), std::string::npos);
  EXPECT_TRUE(menus().inspect([](shell::memory::MenuRecords& r) { return r.trays.empty(); }));
}

// Plus is both separator and key: in \"CmdOrCtrl++\" the last one is the key, while \"CmdOrCtrl+\"
// has no key and fails. An unknown or repeated modifier, an empty part before a plus, F0 and a
// misspelled key name are refused as well.
TEST(Accelerators, ReadsTheShellsSyntax) {
  struct Case {
    const char* text;
    bool ok;
    const char* key;
  } cases[] = {
      {"CmdOrCtrl+[", true, "["},
      {"CmdOrCtrl+Shift+H", true, "H"},
      {"CmdOrCtrl++", true, "+"},
      {"F11", true, "F11"},
      {"Alt+PageDown", true, "PageDown"},
      {"", false, ""},
      {"CmdOrCtrl+", false, ""},
      {"Hyper+R", false, ""},
      {"CmdOrCtrl+CmdOrCtrl+R", false, ""},
      {"CmdOrCtrl+F0", false, ""},
      {"CmdOrCtrl+Enterr", false, ""},
      {"+R", false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_accelerator(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    // The key is compared only for rows that should parse; in the failing rows the empty key is
    // just a filler.
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->key, c.key) << c.text;
    }
  }
  auto shifted = shell::parse_accelerator("CmdOrCtrl+Shift+H");
  ASSERT_TRUE(shifted);
  EXPECT_TRUE(shifted->command_or_control && shifted->shift);
  // The combined modifier has a flag of its own and does not also set the plain control flag, so
  // code that reads an accelerator has to look at both.
  EXPECT_FALSE(shifted->control || shifted->alt || shifted->super);
}

// The builders return a result, so a bad accelerator, an empty id or an empty submenu title is
// reported when the item is made and not when the menu is shown.
TEST(MenuBuilders, RefuseWhatCannotBeShown) {
  EXPECT_EQ(shell::plain_item("go-x", "X", true, std::string("CmdOrCtrl+Nope")).error(),
            "the accelerator \"CmdOrCtrl+Nope\" has an unknown key");
  EXPECT_FALSE(shell::plain_item("", "X", true));
  EXPECT_FALSE(shell::submenu("", true, {}));
  auto item = shell::check_item("env-x", "X", true, true);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, MenuItem::Kind::Check);
  EXPECT_TRUE(item->checked);
}

}  // namespace
