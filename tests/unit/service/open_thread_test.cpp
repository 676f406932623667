/*
 * Checks that opening a thread shows and focuses an existing main window and emits one event with
 * the thread's id, without creating a window that is not there.
 */
#include <gtest/gtest.h>

#include "service/main_window.h"
#include "service/open_thread.h"
#include "support/lib_fixture.h"

namespace {

using testing_support::LibTest;

TEST_F(LibTest, OpenThreadBringsTheMainWindowAndTellsThePages) {
  set_base("https://app.brivet.example/");
  on_loop([&] { return brivet::show_main(app(), "/").ok(); });
  on_loop([&] { return app().hide("main").ok(); });

  // The id holds quotes and a backslash, which must be escaped for the payload to stay valid JSON.
  brivet::open_thread(app(), "t-\"1\"\\");
  auto window = app().inspect([](auto& r) { return r.windows.at("main"); });
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  auto events = app().inspect([](auto& r) { return r.events; });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "desktop://open-thread");
  EXPECT_EQ(events[0].payload, R"({"threadId":"t-\"1\"\\"})");
  EXPECT_FALSE(events[0].target);
}

// The event goes out even with no window.
TEST_F(LibTest, OpenThreadDoesNotCreateAMissingMainWindow) {
  brivet::open_thread(app(), "t-1");
  EXPECT_FALSE(app().has_window("main"));
  EXPECT_EQ(app().inspect([](auto& r) { return r.events.size(); }), 1u);
}

}  // namespace
