/*
 * Checks the arithmetic that turns a screen's raw values into a notch, a menu bar height and an
 * island frame, and the JSON text made from them. Tables test the plain functions first. The
 * fixture tests then read the geometry on the main thread and follow a screen change to the event
 * for the page and the panel's new frame. The origin is at the bottom left, so an island's y is
 * measured down from the top of the screen.
 */
#include "island/geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "island_fixture.h"

namespace {

using brivet::geometry_of_screen;
using brivet::island_frame;
using brivet::IslandScreen;
using brivet::Notch;
using brivet::serialize_island_screen;
using island_test::IslandTest;
using island_test::notched_screen;
using island_test::plain_screen;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A notch needs an inset above zero, two strips and some width left between them; its height is
// the inset. The menu bar is the gap between the frame's top and the visible frame's top, for
// example 1080 - 1055 = 25.
TEST(ScreenGeometry, NotchAndMenuBarFromTheScreensValues) {
  auto hidden_bar = notched_screen();
  // The visible frame now reaches the top, so the gap is zero. The height then falls back to the
  // notch's 32, or to 24 on a screen without a notch.
  hidden_bar.visible_frame.height = 982;
  auto one_strip = notched_screen();
  one_strip.auxiliary_top_right_width = 0;
  auto no_inset = notched_screen();
  no_inset.safe_area_top = 0;
  auto nan_inset = notched_screen();
  // Ordered comparisons with NaN are false, so the inset cannot pass as being above zero and must
  // give no notch.
  nan_inset.safe_area_top = kNaN;
  auto strips_fill_the_top = notched_screen();
  // The strips add up to 756 + 756 = 1512, the full width, which leaves zero for the notch.
  strips_fill_the_top.auxiliary_top_left_width = 756;
  strips_fill_the_top.auxiliary_top_right_width = 756;
  auto plain_hidden = plain_screen();
  plain_hidden.visible_frame.height = 1080;

  struct Case {
    const char* name;
    shell::ScreenValues screen;
    std::optional<Notch> notch;
    double menu_bar;
  } cases[] = {
      {"notched", notched_screen(), Notch{188, 32}, 38},
      {"notched, menu bar hidden", hidden_bar, Notch{188, 32}, 32},
      {"one strip only", one_strip, std::nullopt, 38},
      {"no safe-area inset", no_inset, std::nullopt, 38},
      {"inset not a number", nan_inset, std::nullopt, 38},
      {"strips leave no notch", strips_fill_the_top, std::nullopt, 38},
      {"plain", plain_screen(), std::nullopt, 25},
      {"plain, menu bar hidden", plain_hidden, std::nullopt, 24},
  };
  for (const auto& c : cases) {
    auto geometry = geometry_of_screen(c.screen);
    EXPECT_EQ(geometry.notch, c.notch) << c.name;
    EXPECT_EQ(geometry.menu_bar_height, c.menu_bar) << c.name;
    EXPECT_EQ(geometry.width, c.screen.frame.width) << c.name;
  }
}

// x is centred on the screen and halves round away from zero: (1920 - 201) / 2 = 859.5 becomes
// 860. Without a notch the island hangs below the menu bar, so y is 1080 - 25 - 30 = 1025.
TEST(IslandFrame, CentredBelowTheMenuBarOrOverTheNotch) {
  auto second_screen_left = plain_screen();
  // The screen's own x is added before rounding: -1920 + 859.5 = -1060.5, which becomes -1061.
  // Rounding first would give -1060.
  second_screen_left.frame.x = -1920;
  struct Case {
    const char* name;
    shell::ScreenValues screen;
    double width, height;
    shell::Rect frame;
  } cases[] = {
      {"over the notch", notched_screen(), 200, 40, {656, 942, 200, 40}},
      {"below the menu bar, x 859.5 away from zero", plain_screen(), 201, 30, {860, 1025, 201, 30}},
      {"left of the origin, x -1060.5 away from zero", second_screen_left, 201, 30,
       {-1061, 1025, 201, 30}},
      {"a fractional size keeps y unrounded", notched_screen(), 300.7, 40.2,
       {606, 982 - 40.2, 300.7, 40.2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(island_frame(geometry_of_screen(c.screen), c.width, c.height), c.frame) << c.name;
  }
}

// Very large and very small values switch to an exponent: 1e15 is written out in full but 1e16 is
// not, and 0.00001 is but 1e-7 is not. JSON has no NaN or infinity, so these become null.
TEST(IslandScreenText, ShortestNumbersWholeOnesWithPointZeroNonFiniteAsNull) {
  struct Case {
    IslandScreen screen;
    const char* text;
  } cases[] = {
      {{std::nullopt, 24}, R"({"notch":null,"menuBarHeight":24.0})"},
      {{Notch{188, 32}, 38}, R"({"notch":{"width":188.0,"height":32.0},"menuBarHeight":38.0})"},
      {{Notch{0.1, 300.7}, 0}, R"({"notch":{"width":0.1,"height":300.7},"menuBarHeight":0.0})"},
      {{Notch{1e21, 1e15}, 1e16},
       R"({"notch":{"width":1e21,"height":1000000000000000.0},"menuBarHeight":1e16})"},
      {{Notch{1e-7, 0.00001}, -2.5},
       R"({"notch":{"width":1e-7,"height":0.00001},"menuBarHeight":-2.5})"},
      {{Notch{kNaN, kInf}, -kInf}, R"({"notch":{"width":null,"height":null},"menuBarHeight":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_island_screen(c.screen), c.text);
}

TEST(IslandScreenText, NumbersReadBackExactly) {
  // The list includes the smallest and the largest finite double, and the comparison is exact, so
  // one lost digit fails.
  for (double value : {0.1, 1.0 / 3, 123456.789, 5e-324, 1.7976931348623157e308, 38.000000001,
                       2.5e-6, 123456789012345680.0}) {
    auto text = serialize_island_screen({std::nullopt, value});
    auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["menuBarHeight"].get<double>(), value) << text;
  }
}

TEST_F(IslandTest, GeometryIsReadOnTheMainThreadOnly) {
  screens().set_screen(notched_screen());
  // The screen is already set, so the empty result comes from the calling thread alone. The same
  // call through on_loop succeeds.
  EXPECT_FALSE(brivet::screen_geometry(app()));
  auto on_main_thread = on_loop([&] { return brivet::screen_geometry(app()); });
  ASSERT_TRUE(on_main_thread);
  EXPECT_EQ(on_main_thread->notch, (Notch{188, 32}));

  // On the main thread the result is empty too when there is no screen, so callers must handle
  // both cases.
  screens().set_screen(std::nullopt);
  EXPECT_FALSE(on_loop([&] { return brivet::screen_geometry(app()); }));
}

TEST_F(IslandTest, AScreenChangeTellsTheIslandPageAndPlacesTheIslandAgain) {
  screens().set_screen(notched_screen());
  setup_island();
  // This size is stored and used again after the screen change, without a new request from the
  // page.
  ASSERT_TRUE(call("island_layout", {{"width", 201}, {"height", 30}}).ok);

  screens().set_screen(plain_screen());
  screens().post_screen_change_on_main();

  auto events = app().inspect([](auto& r) { return r.events; });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "desktop://island-screen");
  EXPECT_EQ(events[0].payload, R"({"notch":null,"menuBarHeight":25.0})");
  EXPECT_EQ(events[0].target, "island");
  auto frames = screens().frames();
  ASSERT_EQ(frames.size(), 2u);
  // The second frame is worked out from the plain screen: x is 859.5 rounded to 860, and y is 1080
  // - 25 - 30 = 1025.
  EXPECT_EQ(frames[1].frame, (shell::Rect{860, 1025, 201, 30}));
}

TEST_F(IslandTest, AChangeReportedOffTheMainThreadSendsNoEventButStillPlaces) {
  screens().set_screen(notched_screen());
  setup_island();
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);

  screens().set_screen(plain_screen());
  screens().post_screen_change();  // on this test's thread

  auto frames = app().inspect([&](auto&) { return screens().frames(); });
  ASSERT_EQ(frames.size(), 2u);
  // The event needs geometry that this thread cannot read, so none is sent. The placement still
  // lands on the new screen: x is (1920 - 200) / 2 = 860 and y is 1080 - 25 - 40 = 1015.
  EXPECT_EQ(frames[1].frame, (shell::Rect{860, 1015, 200, 40}));
  EXPECT_TRUE(app().inspect([](auto& r) { return r.events.empty(); }));
}

// The screens are watched even when the marker keeps the island closed, so the handler has to cope
// with a missing window.
TEST_F(IslandTest, AScreenChangeWithoutAnIslandWindowPlacesNothing) {
  write_data("island-off", "");
  screens().set_screen(notched_screen());
  setup_island();
  ASSERT_FALSE(has_island());
  screens().post_screen_change_on_main();
  EXPECT_TRUE(screens().operations().empty());
  EXPECT_TRUE(app().inspect([](auto& r) { return r.deliveries.empty(); }));
}

// No screen is set here. The layout still answers ok, but there is nothing to place against, so
// the panel made by setup stays the only operation and the island stays hidden.
TEST_F(IslandTest, WithoutAScreenPlacementLeavesThePanelAlone) {
  setup_island();
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  using shell::memory::PanelOperation;
  EXPECT_EQ(screens().operations(),
            (std::vector<PanelOperation>{{PanelOperation::Kind::MakePanel, "island", {}}}));
  EXPECT_FALSE(island().visible);
}

}  // namespace
