/*
 * Tests how a close request becomes a hide. A window that is not full screen is hidden at once. A
 * full-screen one is first asked to leave that state, and its label waits in the shared
 * HideAfterFullscreen until either the exit report or a timer takes it out and hides the window.
 * Whichever comes first removes the label, so the other finds nothing to do. The tests pick the
 * delay to decide which of the two wins.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "lib/window_events.h"
#include "shell/memory/memory_app.h"
#include "support/app_runner.h"

namespace {

using namespace std::chrono_literals;
using brivet::HideAfterFullscreen;
using testing_support::eventually;

// Windows on the in-memory shell with the close listener, the state (with a delay chosen per
// test) and the exit-full-screen observer, as setup leaves them.
class WindowEventsTest : public ::testing::Test {
 protected:
  // Must run before anything else in a test: open() needs the app, and the destructor reads the
  // state. The app manages the same state object that the test inspects, and the observer is
  // registered on the main thread.
  void start(std::chrono::milliseconds delay) {
    shell::Builder builder;
    builder.window_event_handler = brivet::on_window_event;
    app_ = std::make_unique<shell::memory::MemoryApp>(builder);
    state_ = std::make_shared<HideAfterFullscreen>(delay);
    app_->manage(state_);
    (void)app_->run_on_main([&] { brivet::observe_exit_fullscreen(*app_); });
  }
  ~WindowEventsTest() override {
    // A delayed hide reaches the shell until it has finished.
    EXPECT_TRUE(eventually([&] { return state_->pending_timers() == 0; }));
  }

  void open(const std::string& label, bool fullscreen) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = *base::Url::parse("https://app.brivet.example/");
    ASSERT_TRUE(app_->create_window(spec));
    // Sets the flag directly in the recorded window, as no real full-screen transition takes place
    // in memory.
    app_->inspect([&](auto& r) { return r.windows.at(label).fullscreen = fullscreen; });
  }
  bool visible(const std::string& label) {
    return app_->inspect([&](auto& r) { return r.windows.at(label).visible; });
  }
  bool exists(const std::string& label) { return app_->has_window(label); }

  std::unique_ptr<shell::memory::MemoryApp> app_;
  std::shared_ptr<HideAfterFullscreen> state_;
};

TEST_F(WindowEventsTest, ClosingAWindowHidesItAtOnce) {
  // With a delay this long, a hide seen right after the close cannot have come from a timer.
  start(3s);
  open("main", false);
  app_->user_close("main");
  EXPECT_TRUE(exists("main"));
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(state_->labels().empty());
  EXPECT_TRUE(app_->memory_window_state().requests().empty());
  EXPECT_EQ(state_->pending_timers(), 0);
}

TEST_F(WindowEventsTest, AFullScreenWindowLeavesItAndHidesWhenItHasLeft) {
  start(400ms);
  open("main", true);
  app_->user_close("main");
  EXPECT_TRUE(exists("main"));
  EXPECT_TRUE(visible("main"));
  // The pair asks "main" to turn full screen off. Until the exit is reported, the window stays
  // visible and its label waits.
  EXPECT_EQ(app_->memory_window_state().requests(),
            (std::vector<std::pair<std::string, bool>>{{"main", false}}));
  EXPECT_EQ(state_->labels(), std::vector<std::string>{"main"});

  app_->memory_window_state().report_exit_fullscreen();
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(state_->labels().empty());
}

TEST_F(WindowEventsTest, WithoutTheReportTheTimerHidesIt) {
  // No report is sent in this test, so only the timer can hide the window.
  start(50ms);
  open("main", true);
  app_->user_close("main");
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(eventually([&] { return !visible("main"); }));
  EXPECT_TRUE(state_->labels().empty());
}

TEST_F(WindowEventsTest, TwoCloseRequestsHideTheWindowOnce) {
  start(300ms);
  open("main", true);
  app_->user_close("main");
  // Puts the window back in full screen, so that the second close takes the waiting path again
  // whatever the first request did to the flag.
  app_->inspect([](auto& r) { return r.windows.at("main").fullscreen = true; });
  app_->user_close("main");
  // Labels form a set, so "main" is listed once, but each close starts its own timer, hence two
  // pending.
  EXPECT_EQ(state_->labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(state_->pending_timers(), 2);

  app_->memory_window_state().report_exit_fullscreen();
  EXPECT_FALSE(visible("main"));
  // Shown again: neither timer, finding the label gone, hides it.
  ASSERT_TRUE(app_->show("main"));
  EXPECT_TRUE(eventually([&] { return state_->pending_timers() == 0; }));
  EXPECT_TRUE(visible("main"));
}

TEST_F(WindowEventsTest, AnyWindowLeavingFullScreenHidesEveryWaitingOne) {
  start(200ms);
  open("main", true);
  open("island", true);
  open("other", false);
  app_->user_close("main");
  app_->user_close("island");
  // The labels come back sorted: "island" is first although "main" was closed first.
  EXPECT_EQ(state_->labels(), (std::vector<std::string>{"island", "main"}));
  // The report names no window, so every waiting label is taken. "other" was never closed and
  // stays visible.
  app_->memory_window_state().report_exit_fullscreen();
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(visible("island"));
  EXPECT_TRUE(visible("other"));
}

TEST_F(WindowEventsTest, AWindowShownAgainBeforeTheTimerIsStillHidden) {
  start(100ms);
  open("main", true);
  app_->user_close("main");
  // Showing the window does not withdraw its label, so the timer still finds "main" and hides it.
  ASSERT_TRUE(app_->show("main"));
  EXPECT_TRUE(eventually([&] { return !visible("main"); }));
}

TEST_F(WindowEventsTest, AReportForAWindowThatIsGoneHidesNothingElse) {
  start(200ms);
  open("main", true);
  open("island", false);
  app_->user_close("main");
  // The label outlives its window. The report must still remove it and cope with the missing
  // window without touching the island.
  ASSERT_TRUE(app_->destroy("main"));
  app_->memory_window_state().report_exit_fullscreen();
  EXPECT_TRUE(state_->labels().empty());
  EXPECT_TRUE(visible("island"));
}

TEST(TakeFullscreenLabel, RemovesOnceAndAnswersWhetherItWasThere) {
  HideAfterFullscreen state;
  state.insert("main");
  state.insert("main");
  EXPECT_EQ(state.labels().size(), 1u);
  // The answer tells the caller whether it is the one that must hide the window. After two inserts
  // a single take empties the entry, so a second caller gets false.
  EXPECT_TRUE(brivet::take_fullscreen_label(state, "main"));
  EXPECT_FALSE(brivet::take_fullscreen_label(state, "main"));
  EXPECT_EQ(state.delay(), std::chrono::milliseconds(3000));
}

}  // namespace
