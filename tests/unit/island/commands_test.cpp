/*
 * Drives the island's commands through the page bridge on the in-memory shell and checks both the
 * JSON reply and the effects on the panel, the stored size, the marker file and the events. The
 * fixture opens the island on a notched screen, but it stays hidden at size zero until
 * island_layout gives it a size. Switching the island off and on works on the marker `island-off`
 * and on the window together. Calls made straight to the functions, not over the bridge, go
 * through on_loop when they must run on the main thread.
 */
#include "island/commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "island_fixture.h"
#include "lib/environment.h"
#include "service/main_window.h"

namespace {

namespace fs = std::filesystem;
using island_test::IslandTest;
using island_test::notched_screen;
using shell::memory::PanelOperation;
using Kind = shell::memory::PanelOperation::Kind;

class IslandCommandsTest : public IslandTest {
 protected:
  IslandCommandsTest() {
    screens().set_screen(notched_screen());
    setup_island();
  }
};

// The notch is what the two strips leave of the width, 1512 - 662 - 662 = 188, and the menu bar is
// 982 - 944 = 38.
TEST_F(IslandCommandsTest, IslandScreenAnswersTheNotchAndTheMenuBar) {
  auto reply = call("island_screen");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, R"({"notch":{"width":188.0,"height":32.0},"menuBarHeight":38.0})");
}

TEST_F(IslandCommandsTest, IslandScreenWithoutAScreen) {
  // Having no screen is not an error: the reply is ok, with a null notch and a default height of
  // 24.
  screens().set_screen(std::nullopt);
  auto reply = call("island_screen");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, R"({"notch":null,"menuBarHeight":24.0})");
}

TEST_F(IslandCommandsTest, IslandScreenOffTheMainThreadAsksTheMainThread) {
  // Called straight from the test's thread. The full answer shows that the values were fetched
  // from the main thread, since the geometry cannot be read here.
  auto screen = brivet::island_screen(app());
  EXPECT_EQ(brivet::serialize_island_screen(screen),
            R"({"notch":{"width":188.0,"height":32.0},"menuBarHeight":38.0})");
}

TEST_F(IslandCommandsTest, LayoutShowsAndPlacesTheIslandWithoutFocus) {
  EXPECT_EQ(call("island_layout", {{"width", 200}, {"height", 40}}).body, "null");
  EXPECT_EQ(stored_size(), (shell::Size{200, 40}));
  auto operations = screens().operations();
  // The first operation is the panel made by setup. The layout then sets the frame before it
  // brings the panel to the front, so the island never shows at its old place.
  ASSERT_EQ(operations.size(), 3u);
  // x is (1512 - 200) / 2 = 656. Over a notch the island touches the top edge, so y is 982 - 40 =
  // 942.
  EXPECT_EQ(operations[1], (PanelOperation{Kind::SetFrame, "island", {656, 942, 200, 40}}));
  EXPECT_EQ(operations[2].kind, Kind::OrderFront);
  EXPECT_TRUE(island().visible);
  EXPECT_FALSE(island().focused);
}

TEST_F(IslandCommandsTest, LayoutKeepsFractionsAndRoundsOnlyX) {
  ASSERT_TRUE(call("island_layout", {{"width", 300.7}, {"height", 40.2}}).ok);
  EXPECT_EQ(stored_size(), (shell::Size{300.7, 40.2}));
  auto frames = screens().frames();
  ASSERT_EQ(frames.size(), 1u);
  // (1512 - 300.7) / 2 = 605.65 is rounded to 606, while y and both sides keep their fractions.
  EXPECT_EQ(frames[0].frame, (shell::Rect{606, 982 - 40.2, 300.7, 40.2}));
}

TEST_F(IslandCommandsTest, ANegativeSideCountsAsZeroAndHides) {
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  for (auto [width, height] : {std::pair{-5.0, 20.0}, std::pair{0.0, 100.0}, std::pair{100.0, 0.0}}) {
    ASSERT_TRUE(call("island_layout", {{"width", width}, {"height", height}}).ok);
    // Only the negative side is raised to zero and the other is kept: -5 by 20 is stored as 0 by
    // 20.
    EXPECT_EQ(stored_size(), (shell::Size{std::max(width, 0.0), height})) << width;
    EXPECT_EQ(screens().operations().back().kind, Kind::OrderOut) << width;
    EXPECT_FALSE(island().visible) << width;
  }
  // The one frame is from the first layout. A size with a zero side hides the panel without
  // placing it.
  EXPECT_EQ(screens().frames().size(), 1u);
}

// The arguments are read before anything is stored or moved, so a bad width leaves the earlier
// size and the list of operations as they were.
TEST_F(IslandCommandsTest, LayoutWithAWidthThatIsNotANumberChangesNothing) {
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  auto before = screens().operations();
  auto reply = call("island_layout", {{"width", "wide"}, {"height", 40}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            R"("invalid args `width` for command `island_layout`: invalid type: string \"wide\", expected f64")");
  EXPECT_EQ(stored_size(), (shell::Size{200, 40}));
  EXPECT_EQ(screens().operations(), before);
}

TEST_F(IslandCommandsTest, NonFiniteSizesStoreZero) {
  // JSON cannot write infinity, so the function is called directly. One side that is not finite
  // zeroes both, unlike a negative side, which is zeroed alone.
  on_loop([&] {
    brivet::island_layout(app(), std::numeric_limits<double>::infinity(), 40);
    return true;
  });
  EXPECT_EQ(stored_size(), (shell::Size{0, 0}));
}

TEST_F(IslandCommandsTest, SwitchingOffWritesTheMarkerAndDestroysTheIsland) {
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  // The second round switches off an island that is already gone and must succeed with the same
  // end state.
  for (int round = 0; round < 2; ++round) {
    auto reply = call("set_island_enabled", {{"enabled", false}});
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(read_data("island-off"), "");
    EXPECT_FALSE(has_island());
    EXPECT_EQ(stored_size(), (shell::Size{0, 0}));
    EXPECT_EQ(call("island_enabled").body, "false");
  }
}

TEST_F(IslandCommandsTest, SwitchingOffFailsWithTheSystemsTextAndLeavesTheIslandAsItWas) {
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  // With a plain file in place of the data folder the marker cannot be written. The window, its
  // visibility and its size must survive, so the marker has to be written before the island is
  // destroyed.
  fs::remove_all(data_dir());
  testing_support::write_file(data_dir(), "a file where the folder goes");
  auto reply = call("set_island_enabled", {{"enabled", false}});
  EXPECT_FALSE(reply.ok);
  // The delimiter x is needed because the text itself contains a closing bracket followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(reply.body, R"x("File exists (os error 17)")x");
  EXPECT_TRUE(has_island());
  EXPECT_TRUE(island().visible);
  EXPECT_EQ(stored_size(), (shell::Size{200, 40}));
}

TEST_F(IslandCommandsTest, SwitchingOnWhileTheIslandIsThereOnlyRemovesTheMarker) {
  write_data("island-off", "");
  // The number of loads and the single created window show that the existing island is neither
  // reloaded nor built a second time.
  auto loads = island().loads.size();
  auto reply = call("set_island_enabled", {{"enabled", true}});
  EXPECT_EQ(reply.body, "null");
  EXPECT_FALSE(fs::exists(data_dir() / "island-off"));
  EXPECT_EQ(island().loads.size(), loads);
  EXPECT_EQ(app().inspect([](auto& r) { return r.created.size(); }), 1u);
  EXPECT_EQ(call("island_enabled").body, "true");
}

TEST_F(IslandCommandsTest, SwitchingOnBuildsANewIslandAfterItWasSwitchedOff) {
  ASSERT_TRUE(call("set_island_enabled", {{"enabled", false}}).ok);
  ASSERT_TRUE(call("set_island_enabled", {{"enabled", true}}).ok);
  ASSERT_TRUE(has_island());
  EXPECT_FALSE(island().visible);
  // One entry is from setup and one from the rebuilt island. The new window stays hidden because
  // switching off set the stored size to zero and no layout has followed.
  EXPECT_EQ(screens().panels(), (std::vector<std::string>{"island", "island"}));
}

TEST_F(IslandCommandsTest, AFolderNamedLikeTheMarkerStaysAndKeepsTheIslandOffLater) {
  ASSERT_TRUE(call("set_island_enabled", {{"enabled", false}}).ok);
  fs::remove(data_dir() / "island-off");
  // The command does not remove a folder here, yet it still answers null and opens the island. The
  // setting is read from whether the marker exists, so it goes on saying false.
  fs::create_directories(data_dir() / "island-off");
  auto reply = call("set_island_enabled", {{"enabled", true}});
  EXPECT_EQ(reply.body, "null");
  EXPECT_TRUE(has_island());
  EXPECT_TRUE(fs::is_directory(data_dir() / "island-off"));
  EXPECT_EQ(call("island_enabled").body, "false");
}

TEST_F(IslandCommandsTest, OpenThreadShowsTheMainWindowThenTellsEveryPage) {
  auto reply = call("island_open_thread", {{"threadId", "t-1"}});
  EXPECT_EQ(reply.body, "null");
  auto main = app().inspect([](auto& r) { return r.windows.at("main"); });
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.url.href(), "https://app.brivet.example/");
  auto events = app().inspect([](auto& r) { return r.events; });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "desktop://open-thread");
  EXPECT_EQ(events[0].payload, R"({"threadId":"t-1"})");
  // An event without a target goes to all pages, while a screen change names the island as its
  // target.
  EXPECT_FALSE(events[0].target);
}

TEST_F(IslandCommandsTest, OpenBrivetShowsAHiddenMainWindowWhereItWas) {
  on_loop([&] { return brivet::show_main(app(), "/threads/3").ok(); });
  on_loop([&] { return app().hide("main").ok(); });
  EXPECT_EQ(call("island_open_brivet").body, "null");
  auto main = app().inspect([](auto& r) { return r.windows.at("main"); });
  EXPECT_TRUE(main.visible);
  // No script was run and the address is still /threads/3, so the window was only shown again and
  // the user's place in it is kept.
  EXPECT_TRUE(main.scripts.empty());
  EXPECT_EQ(main.url.href(), "https://app.brivet.example/threads/3");
}

TEST_F(IslandCommandsTest, AnEnvironmentSwitchHidesTheIslandAndLoadsTheNewIslandPage) {
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  ASSERT_TRUE(island().visible);
  on_loop([&] {
    brivet::switch_environment(app(), "local");
    return true;
  });
  EXPECT_FALSE(island().visible);
  // The size belonged to the old page. Were it kept, the next screen change would show the island
  // before the new page had asked for a size.
  EXPECT_EQ(stored_size(), (shell::Size{0, 0}));
  EXPECT_EQ(island().url.href(), "http://localhost:8787/desktop/island");

  // Screen changes place nothing until the new page asks for a size.
  screens().post_screen_change_on_main();
  EXPECT_FALSE(island().visible);
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  EXPECT_TRUE(island().visible);
}

TEST_F(IslandCommandsTest, ReloadWithoutAnIslandDoesNothing) {
  ASSERT_TRUE(call("set_island_enabled", {{"enabled", false}}).ok);
  on_loop([&] {
    // Must return quietly when there is no window, and must not open one, since the island was
    // switched off.
    brivet::reload_island(app());
    return true;
  });
  EXPECT_FALSE(has_island());
}

}  // namespace
