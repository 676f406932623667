// The application itself on the GTK shell, in this process: built as brivet-desktop builds it,
// with its own configuration, setup and commands, against the local stand-in service, so that the
// real windows' GTK widgets and X windows can be read. Each test runs in a process of its own under
// a display of its own with openbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "lib/context.h"
#include "lib/run.h"
#include "shell/gtk/testing/gtk_probe.h"
#include "shell/platform.h"
#include "support/app_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Standin;

shell::App* the_app = nullptr;
Standin* the_service = nullptr;

std::string invoke_script(const std::string& command, const json& args) {
  return "try { return { ok: true, value: await window.__BRIVET__.invoke(" + json(command).dump() +
         ", " + args.dump() + ") }; } catch (e) { return { ok: false, error: e }; }";
}

json call(const std::string& command, const json& args) {
  auto result = the_service->run_in_page(invoke_script(command, args));
  if (!result) return "<the page did not answer>";
  return (*result)["value"];
}

std::vector<std::string> bar() { return shell::gtk::probe::menu_bar_labels(*the_app, "main"); }

bool ends_with_environment(const std::vector<std::string>& labels) {
  return !labels.empty() && labels.back() == "Environment";
}

TEST(AppOnGtk, TheMainWindowsMenuBarEndsWithEnvironmentOnlyWhileAccessIsGranted) {
  ASSERT_TRUE(the_service->wait_hello("main"));
  std::vector<std::string> labels;
  ASSERT_TRUE(testing_support::eventually([&] { return !(labels = bar()).empty(); }));
  EXPECT_EQ(labels.back(), "Go") << ::testing::PrintToString(labels);

  EXPECT_EQ(call("set_environment_access", {{"allowed", true}}),
            json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(testing_support::eventually([&] { return ends_with_environment(labels = bar()); }))
      << ::testing::PrintToString(labels);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Environment"), 1);

  // Revoked while the app shows the stand-in's address, which is none of the environments: the
  // app goes to production (so the page is gone before the answer could reach it), and its menus
  // lose the submenu.
  auto sent = the_service->run_in_page(
      "window.__BRIVET__.invoke('set_environment_access', { allowed: false }); return 'sent';");
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["value"], "sent");
  EXPECT_TRUE(testing_support::eventually([&] {
    labels = bar();
    return !labels.empty() && !ends_with_environment(labels);
  })) << ::testing::PrintToString(labels);
  EXPECT_EQ(labels.back(), "Go");
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Environment"), 0);
}

TEST(AppOnGtk, TheBadgeNamesTheInstalledDesktopEntry) {
  ASSERT_TRUE(the_service->wait_hello("main"));
  shell::gtk::probe::LauncherWatch watch(*the_app);
  EXPECT_EQ(call("set_badge", {{"count", 3}}), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("set_badge", {{"count", 0}}), json({{"ok", true}, {"value", nullptr}}));
  std::vector<shell::gtk::probe::LauncherUpdate> updates;
  ASSERT_TRUE(testing_support::eventually([&] { return (updates = watch.updates()).size() >= 2; }));
  // The name a dock looks up: the desktop entry that the install rules put in place.
  EXPECT_EQ(updates[0].application, std::string("application://") + BRIVET_DESKTOP_FILE);
  EXPECT_EQ(updates[0].count, 3);
  EXPECT_TRUE(updates[0].count_visible);
  EXPECT_EQ(updates[1].application, updates[0].application);
  EXPECT_FALSE(updates[1].count_visible);
}

TEST(AppOnGtk, ATitleBarDoubleClickDoesWhatGtksSettingSays) {
  using shell::gtk::probe::window_flags;
  ASSERT_TRUE(the_service->wait_hello("main"));
  const json done = {{"ok", true}, {"value", nullptr}};
  auto maximized = [] {
    auto flags = window_flags(*the_app, "main");
    return flags && flags->maximized;
  };

  shell::gtk::probe::set_titlebar_double_click(*the_app, "toggle-maximize");
  EXPECT_EQ(call("title_bar_double_click", json::object()), done);
  EXPECT_TRUE(testing_support::eventually(maximized));
  EXPECT_EQ(call("title_bar_double_click", json::object()), done);
  EXPECT_TRUE(testing_support::eventually([&] { return !maximized(); }));

  // "none" leaves the window as it is: the toggle after it maximises again.
  shell::gtk::probe::set_titlebar_double_click(*the_app, "none");
  EXPECT_EQ(call("title_bar_double_click", json::object()), done);
  shell::gtk::probe::set_titlebar_double_click(*the_app, "toggle-maximize");
  EXPECT_EQ(call("title_bar_double_click", json::object()), done);
  EXPECT_TRUE(testing_support::eventually(maximized));

  shell::gtk::probe::set_titlebar_double_click(*the_app, "minimize");
  EXPECT_EQ(call("title_bar_double_click", json::object()), done);
  EXPECT_TRUE(testing_support::eventually([] {
    auto flags = window_flags(*the_app, "main");
    return flags && flags->iconified;
  }));
}

json run_in_island(const std::string& script) {
  auto result = the_service->run_in_page(script, "island");
  if (!result) return "<the page did not answer>";
  return (*result)["value"];
}

std::string xrandr(const std::string& arguments) {
  std::string out;
  if (FILE* pipe = popen(("xrandr " + arguments + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

bool island_at(int x, int y, int width, int height) {
  auto geometry = shell::gtk::probe::x_geometry(*the_app, "island");
  return geometry && geometry->viewable && geometry->x == x && geometry->y == y &&
         geometry->width == width && geometry->height == height;
}

TEST(AppOnGtk, OneScreenChangeSendsTheIslandOneEventAndPlacesItAgain) {
  ASSERT_TRUE(the_service->wait_hello("island"));
  EXPECT_EQ(run_in_island(R"(
    window.__screens = [];
    await window.__BRIVET__.listen("desktop://island-screen", (e) => window.__screens.push(e.payload));
    await window.__BRIVET__.invoke("island_layout", { width: 300, height: 40 });
    return "listening";
  )"),
            "listening");
  // Centred on the 1920-pixel screen, below the 24-point bar that a screen without one gets.
  EXPECT_TRUE(testing_support::eventually([] { return island_at(810, 24, 300, 40); }));

  // The screen shrinks to 1600 x 900 (its one output off, as the test display allows).
  EXPECT_EQ(xrandr("--output screen --off --fb 1600x900"), "");
  EXPECT_TRUE(testing_support::eventually([] { return island_at(650, 24, 300, 40); }));
  std::this_thread::sleep_for(1500ms);  // time for any further event to arrive
  EXPECT_EQ(run_in_island("return window.__screens;"),
            json::parse(R"([{"notch": null, "menuBarHeight": 24.0}])"));

  EXPECT_EQ(xrandr("--fb 1920x1080 --output screen --mode 1920x1080"), "");
  EXPECT_TRUE(testing_support::eventually([] { return island_at(810, 24, 300, 40); }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(run_in_island("return window.__screens.length;"), 2);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  shell::Builder builder = brivet::make_builder();
  auto setup = builder.setup;
  builder.setup = [setup](shell::App& app) -> base::Result<void> {
    // Started once the shell is built, which takes the children it finds at its start for ones an
    // earlier program of the process left behind.
    the_service = new Standin;
    setenv("BRIVET_URL", the_service->url("/").c_str(), 1);
    if (auto done = setup(app); !done) return done;
    std::thread([&app] {
      int failed = RUN_ALL_TESTS();
      delete the_service;
      app.exit(failed);
    }).detach();
    return {};
  };
  auto app = shell::build_platform_app(std::move(builder),
                                       brivet::build_context(brivet::packaged_assets()));
  if (!app) return 1;
  the_app = app->get();
  (*app)->run(brivet::on_run_event);
}
