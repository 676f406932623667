// The shell's promises, kept alike by the in-memory shell and by the GTK shell under a real X
// display (with a window manager, and without one): window frames and visibility, the panel's
// exact frame and its refusal of the focus, screen changes, the menu bar and its activations,
// closing that the application turns into hiding, scripts and navigation, and work handed to the
// main thread from other threads.
//
// Where a backend cannot keep a promise on its platform, the test says so and why, next to the
// promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "contract/shell_driver.h"
#include "shell/menus.h"

namespace {

using namespace std::chrono_literals;
using contract::driver;
using contract::marker_script;
using shell::Rect;
using shell::Size;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Holds when `condition` still holds after the platform has had `time` to change its mind.
bool still(const std::function<bool()>& condition, std::chrono::milliseconds time = 700ms) {
  auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!condition()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::string text(const std::optional<Rect>& frame) {
  if (!frame) return "hidden";
  return "(" + std::to_string(frame->x) + ", " + std::to_string(frame->y) + ", " +
         std::to_string(frame->width) + " x " + std::to_string(frame->height) + ")";
}

std::string text(const std::optional<Size>& size) {
  if (!size) return "none";
  return std::to_string(size->width) + " x " + std::to_string(size->height);
}

shell::WindowSpec window_spec(const std::string& label, const std::string& path) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.url = *base::Url::parse(driver().page(path));
  spec.title = label;
  spec.inner_size = {640, 480};
  return spec;
}

// A window made like the island: small, hidden, without a frame, transparent, never focused.
shell::WindowSpec panel_spec(const std::string& label, const std::string& path) {
  shell::WindowSpec spec = window_spec(label, path);
  spec.inner_size = {1, 1};
  spec.resizable = false;
  spec.visible = false;
  spec.focused = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.visible_on_all_workspaces = true;
  spec.shadow = false;
  spec.accept_first_mouse = true;
  return spec;
}

class ShellContract : public ::testing::Test {
 protected:
  void SetUp() override { driver().reset(); }
  void TearDown() override { driver().reset(); }

  shell::App& app() { return driver().app(); }

  shell::ScreenValues screen() {
    auto values = app().run_on_main([this] { return app().screens().first_screen(); });
    EXPECT_TRUE(values && *values) << "the test display has a screen";
    return values && *values ? **values : shell::ScreenValues{};
  }

  void create(shell::WindowSpec spec) {
    std::string label = spec.label;
    ASSERT_TRUE(app().create_window(std::move(spec))) << label;
  }

  // From the test's thread: the screens carry panel operations to the main thread themselves.
  void make_panel(const std::string& label) {
    auto made = app().screens().make_panel(label);
    ASSERT_TRUE(made) << made.error();
  }

  // Places the panel as the island does: the frame, then to the front.
  void place(const std::string& label, Rect frame) {
    auto set = app().screens().set_panel_frame(label, frame);
    ASSERT_TRUE(set) << set.error();
    auto shown = app().screens().order_front(label);
    ASSERT_TRUE(shown) << shown.error();
  }

  // The island's place for a size: centred, its top edge at the bottom of a 24-point bar.
  Rect island_frame(double width, double height) {
    shell::ScreenValues values = screen();
    return {(values.frame.width - width) / 2, values.frame.height - 24 - height, width, height};
  }

  void expect_panel_at(const std::string& label, Rect frame) {
    std::optional<Rect> shown;
    EXPECT_TRUE(eventually([&] { return (shown = driver().shown_frame(label)) == frame; }))
        << "asked " << text(frame) << ", shown " << text(shown);
    std::optional<Size> page;
    Size asked{frame.width, frame.height};
    EXPECT_TRUE(eventually([&] { return (page = driver().page_size(label)) == asked; }))
        << "asked " << text(asked) << ", the page has " << text(page);
  }
};

// --- windows -------------------------------------------------------------------------------------

TEST_F(ShellContract, AWindowShowsItsInnerSizeAndHidesAndShowsAgain) {
  create(window_spec("main", "/plain"));
  std::optional<Rect> shown;
  ASSERT_TRUE(eventually([&] { return (shown = driver().shown_frame("main")).has_value(); }));
  EXPECT_TRUE(eventually([&] {
    shown = driver().shown_frame("main");
    return shown && shown->width == 640 && shown->height == 480;
  })) << text(shown);

  ASSERT_TRUE(app().hide("main"));
  EXPECT_TRUE(eventually([&] { return !driver().shown_frame("main"); }));
  EXPECT_TRUE(app().has_window("main"));
  ASSERT_TRUE(app().show("main"));
  EXPECT_TRUE(eventually([&] {
    shown = driver().shown_frame("main");
    return shown && shown->width == 640 && shown->height == 480;
  })) << text(shown);

  // A window created hidden stays hidden until it is shown.
  shell::WindowSpec hidden = window_spec("other", "/plain");
  hidden.visible = false;
  create(std::move(hidden));
  ASSERT_TRUE(eventually([&] { return driver().page_url("other").has_value(); }));
  EXPECT_TRUE(still([&] { return !driver().shown_frame("other"); }));
  ASSERT_TRUE(app().show("other"));
  EXPECT_TRUE(eventually([&] { return driver().shown_frame("other").has_value(); }));

  EXPECT_FALSE(app().show("nowhere"));
  EXPECT_EQ(app().hide("nowhere").error(), shell::App::no_window("nowhere").message);
}

// --- the panel -------------------------------------------------------------------------------------

TEST_F(ShellContract, APanelTakesExactlyTheFrameItIsGivenWhateverItsPageHolds) {
  // A page whose content would like 508 x 136 (500 x 120 and the body's margins), and one of ten
  // iframes under each other: neither decides the panel's size.
  for (const char* path : {"/wide", "/frames"}) {
    SCOPED_TRACE(path);
    driver().reset();
    create(panel_spec("island", path));
    make_panel("island");
    ASSERT_TRUE(eventually([&] { return driver().page_url("island").has_value(); }));
    EXPECT_FALSE(driver().shown_frame("island"));

    for (Size size : {Size{200, 40}, Size{300, 40}, Size{120, 30}, Size{640, 300}}) {
      place("island", island_frame(size.width, size.height));
      expect_panel_at("island", island_frame(size.width, size.height));
    }
    // Hidden and shown again at a smaller size: that size, not the one it had.
    ASSERT_TRUE(app().run_on_main([&] { return app().screens().order_out("island"); }));
    EXPECT_TRUE(eventually([&] { return !driver().shown_frame("island"); }));
    place("island", island_frame(120, 30));
    expect_panel_at("island", island_frame(120, 30));
  }
}

TEST_F(ShellContract, AHugePanelFrameNeitherStallsTheMainThreadNorSticks) {
  create(panel_spec("island", "/plain"));
  make_panel("island");
  place("island", island_frame(200, 40));
  expect_panel_at("island", island_frame(200, 40));

  for (double huge : {1e10, 40000.0}) {
    SCOPED_TRACE(huge);
    place("island", island_frame(huge, 40));
    ASSERT_TRUE(app().run_on_main([] {}));
    if (driver().backend() == "gtk") {
      // X holds sizes in 16 bits: the window is clamped to 32767 pixels (GTK would warn of more,
      // and stalled for seconds over 1e10), while the shell's callers keep the size they asked.
      std::optional<Rect> shown;
      EXPECT_TRUE(eventually([&] {
        shown = driver().shown_frame("island");
        return shown && shown->width == 32767 && shown->height == 40;
      })) << text(shown);
    }
    place("island", island_frame(300, 40));
    expect_panel_at("island", island_frame(300, 40));
  }
}

TEST_F(ShellContract, APanelNeverTakesTheFocusNorTakesItFromTheMainWindow) {
  create(window_spec("main", "/plain"));
  ASSERT_TRUE(eventually([&] { return driver().page_url("main").has_value(); }));
  // Without a window manager nothing hands out the focus on X, so the main window's own focus is
  // only checked where there is one.
  bool main_focused = eventually([&] { return driver().has_focus("main"); }, 3s);

  create(panel_spec("island", "/plain"));
  make_panel("island");
  place("island", island_frame(300, 40));
  expect_panel_at("island", island_frame(300, 40));
  EXPECT_TRUE(still([&] { return !driver().has_focus("island"); }));

  driver().click("island");
  EXPECT_TRUE(still([&] { return !driver().has_focus("island"); }));
  if (main_focused) {
    EXPECT_TRUE(driver().has_focus("main"));
  }
  // The click did not move or resize it either.
  EXPECT_EQ(driver().shown_frame("island"), island_frame(300, 40));
}

TEST_F(ShellContract, PanelOperationsNeedAWindow) {
  auto made = app().run_on_main([&] { return app().screens().make_panel("nowhere"); });
  EXPECT_EQ(made.error(), shell::App::no_window("nowhere").message);
  auto placed = app().run_on_main([&] {
    return app().screens().set_panel_frame("nowhere", Rect{0, 0, 10, 10});
  });
  EXPECT_FALSE(placed);
}

// --- screens ---------------------------------------------------------------------------------------

TEST_F(ShellContract, OneScreenChangeIsHeardOnceAndTheScreenIsReadAfresh) {
  shell::ScreenValues before = screen();
  auto heard = std::make_shared<std::atomic<int>>(0);
  app().screens().observe_screen_changes([heard] { ++*heard; });

  driver().change_screen(Size{1600, 900});
  EXPECT_TRUE(eventually([&] { return *heard >= 1; }));
  EXPECT_TRUE(still([&] { return *heard == 1; }, 1500ms)) << *heard << " changes heard";
  EXPECT_EQ(screen().frame, (Rect{0, 0, 1600, 900}));

  driver().change_screen(std::nullopt);
  EXPECT_TRUE(eventually([&] { return *heard >= 2; }));
  EXPECT_TRUE(still([&] { return *heard == 2; }, 1500ms)) << *heard << " changes heard";
  EXPECT_EQ(screen().frame, before.frame);

  // Off the main thread, the screen is read there too.
  EXPECT_EQ(app().screens().first_screen(), screen());
}

// --- menus ---------------------------------------------------------------------------------------

shell::Menu go_and_environment(bool with_environment) {
  shell::Menu menu;
  menu.items.push_back(*shell::submenu(
      "Go", true,
      {*shell::plain_item("go-back", "Back", true, "CmdOrCtrl+["), shell::separator(),
       *shell::plain_item("go-reload", "Reload", true, "CmdOrCtrl+R")}));
  if (with_environment) {
    menu.items.push_back(
        *shell::submenu("Environment", true,
                        {*shell::check_item("env-production", "Production", true, true),
                         *shell::check_item("env-staging", "Staging", true, false)}));
  }
  return menu;
}

TEST_F(ShellContract, TheMenuBarShowsTheMenuAndAPickReachesTheListenersOnce) {
  auto picked = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  driver().hooks().menu = [picked, mutex](shell::App&, shell::MenuEvent& event) {
    std::lock_guard lock(*mutex);
    picked->push_back(event.id);
  };
  auto picks = [&] {
    std::lock_guard lock(*mutex);
    return *picked;
  };
  create(window_spec("main", "/plain"));
  create(panel_spec("island", "/plain"));
  ASSERT_TRUE(app().menus().set_app_menu(go_and_environment(true)));
  std::vector<std::string> bar;
  EXPECT_TRUE(eventually([&] {
    return (bar = driver().menu_bar("main")) == std::vector<std::string>{"Go", "Environment"};
  })) << ::testing::PrintToString(bar);
  // A window without a frame carries no menu bar.
  EXPECT_TRUE(driver().menu_bar("island").empty());

  ASSERT_TRUE(driver().pick("main", {"Go", "Reload"}));
  ASSERT_TRUE(driver().pick("main", {"Environment", "Staging"}));
  EXPECT_TRUE(eventually([&] { return picks().size() >= 2; }));
  EXPECT_TRUE(still([&] {
    return picks() == std::vector<std::string>{"go-reload", "env-staging"};
  })) << ::testing::PrintToString(picks());

  // A new menu replaces the old one in the bar.
  ASSERT_TRUE(app().menus().set_app_menu(go_and_environment(false)));
  EXPECT_TRUE(eventually([&] {
    return (bar = driver().menu_bar("main")) == std::vector<std::string>{"Go"};
  })) << ::testing::PrintToString(bar);
  EXPECT_FALSE(driver().pick("main", {"Environment", "Staging"}));
  // A window created later gets the current bar.
  create(window_spec("other", "/plain"));
  EXPECT_TRUE(eventually([&] {
    return (bar = driver().menu_bar("other")) == std::vector<std::string>{"Go"};
  })) << ::testing::PrintToString(bar);
}

TEST_F(ShellContract, TheInnerSizeOfAFramedWindowIsItsPagesViewport) {
  ASSERT_TRUE(app().menus().set_app_menu(go_and_environment(false)));
  create(window_spec("main", "/plain"));
  ASSERT_TRUE(eventually([&] { return driver().page_url("main").has_value(); }));
  std::optional<Size> page;
  if (driver().backend() == "gtk") {
    // Not kept on Linux: there is no global menu bar, so the application menu is a bar inside
    // each framed window, above the web view, and the page has the inner size less the bar.
    EXPECT_TRUE(eventually([&] {
      page = driver().page_size("main");
      return page && page->width == 640 && page->height < 480 && page->height > 400;
    })) << text(page);
  } else {
    EXPECT_TRUE(eventually([&] {
      return (page = driver().page_size("main")) == Size{640, 480};
    })) << text(page);
  }
}

// --- closing ---------------------------------------------------------------------------------------

TEST_F(ShellContract, ClosingAsksTheHandlerWhichMayKeepTheWindowAndHideIt) {
  auto asked = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  driver().hooks().window_event = [asked, mutex](shell::App& app, const std::string& label,
                                                 shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    {
      std::lock_guard lock(*mutex);
      asked->push_back(label);
    }
    if (label == "main") {
      event.prevent_close();
      (void)app.hide(label);
    }
  };
  create(window_spec("main", "/plain"));
  create(window_spec("other", "/plain"));
  ASSERT_TRUE(
      eventually([&] { return driver().shown_frame("main") && driver().shown_frame("other"); }));

  driver().user_close("main");
  EXPECT_TRUE(eventually([&] { return !driver().shown_frame("main"); }));
  EXPECT_TRUE(app().has_window("main"));
  // Its page lives on behind the hidden window.
  EXPECT_TRUE(eventually([&] { return driver().page_url("main") == driver().page("/plain"); }));

  driver().user_close("other");
  EXPECT_TRUE(eventually([&] { return !app().has_window("other"); }));
  std::lock_guard lock(*mutex);
  EXPECT_EQ(*asked, (std::vector<std::string>{"main", "other"}));
}

// --- scripts and navigation ------------------------------------------------------------------------

TEST_F(ShellContract, ScriptsRunInTheirWindowsPageInTheOrderGiven) {
  create(window_spec("main", "/plain"));
  create(window_spec("other", "/plain"));
  ASSERT_TRUE(eventually([&] { return driver().page_url("main") && driver().page_url("other"); }));
  ASSERT_TRUE(app().eval("main", marker_script("first")));
  ASSERT_TRUE(app().eval("other", marker_script("elsewhere")));
  ASSERT_TRUE(app().eval("main", marker_script("second")));
  std::vector<std::string> ran;
  EXPECT_TRUE(eventually([&] {
    return (ran = driver().scripts_run("main")) == std::vector<std::string>{"first", "second"};
  })) << ::testing::PrintToString(ran);
  EXPECT_EQ(driver().scripts_run("other"), std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(app().eval("nowhere", "1").error(), shell::App::no_window("nowhere").message);
}

TEST_F(ShellContract, NavigationLoadsTheAddressAndThePolicyDecidesEveryLoad) {
  auto asked = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  shell::WindowSpec spec = window_spec("main", "/plain");
  spec.navigation_policy = [asked, mutex](const base::Url& target) {
    std::lock_guard lock(*mutex);
    asked->push_back(std::string(target.path()));
    return target.path() != "/refused";
  };
  auto was_asked = [&](const std::string& path) {
    std::lock_guard lock(*mutex);
    return std::find(asked->begin(), asked->end(), path) != asked->end();
  };
  create(std::move(spec));
  ASSERT_TRUE(eventually([&] { return driver().page_url("main") == driver().page("/plain"); }));

  ASSERT_TRUE(app().navigate("main", *base::Url::parse(driver().page("/wide"))));
  EXPECT_TRUE(eventually([&] { return driver().page_url("main") == driver().page("/wide"); }));
  EXPECT_TRUE(was_asked("/wide"));
  auto current = app().current_url("main");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->href(), driver().page("/wide"));

  // The page's own navigation, refused: the page stays where it was.
  driver().page_navigate("main", driver().page("/refused"));
  EXPECT_TRUE(eventually([&] { return was_asked("/refused"); }));
  EXPECT_TRUE(still([&] { return driver().page_url("main") == driver().page("/wide"); }));
  // And one that is let through.
  driver().page_navigate("main", driver().page("/frames"));
  EXPECT_TRUE(eventually([&] { return driver().page_url("main") == driver().page("/frames"); }));
}

// --- threads ---------------------------------------------------------------------------------------

TEST_F(ShellContract, WorkFromOtherThreadsRunsOnTheMainThreadAndAnswers) {
  EXPECT_FALSE(app().on_main_thread());
  std::atomic<int> off_main{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto answer = app().run_on_main([&] { return app().on_main_thread() ? t * 100 + i : -1; });
        if (!answer || *answer != t * 100 + i) ++off_main;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(off_main, 0);

  // Posted work runs in the order it was posted.
  auto order = std::make_shared<std::vector<int>>();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(app().post([order, i] { order->push_back(i); }));
  auto seen = app().run_on_main([order] { return *order; });
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ((*seen)[i], i);
}

}  // namespace
