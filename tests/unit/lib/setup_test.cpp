/*
 * Checks what set-up settles before the first page shows: the base address of the service and the
 * path on which the main window starts. The fixture tests put their data files or environment
 * variable in place first, because set-up reads them while start() runs, then look at base() and
 * at the window recorded by the in-memory shell. The remaining tests call the path filter and the
 * address lookup directly, and the last one sends a reopen event to an app already started.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "lib/run.h"
#include "service/main_window.h"
#include "support/lib_fixture.h"
#include "update/reopen.h"

namespace {

using testing_support::LibTest;
using testing_support::ScopedEnv;

shell::Builder setup_only() {
  shell::Builder builder;
  builder.setup = brivet::setup;
  return builder;
}

// Whitespace at both ends is trimmed before the check. What remains must begin with a single
// slash, as `//host/x` would resolve to another host; anything else becomes "/", so a caller gets
// a usable path in every case here.
TEST(StartPath, KeepsOnlyAnAbsolutePathOnThisSite) {
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"  /threads/42?tab=files#latest \n", "/threads/42?tab=files#latest"},
      {"/", "/"},
      {"//evil.example/x", "/"},
      {"https://evil.example/", "/"},
      {"threads/1", "/"},
      {"   ", "/"},
      {"", "/"},
      {"\xff/x", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::start_path_from(c.text), c.path) << c.text;
}

TEST_F(LibTest, BrivetUrlIsParsedAndTheFilesAreNotRead) {
  ScopedEnv url("BRIVET_URL", "http://LOCALHOST:9000");
  grant_access();
  // Conflicts with the variable on purpose: had the file been consulted, the base would not be the
  // localhost address.
  write_data("environment", "staging");
  ASSERT_TRUE(app(setup_only()).start());
  // Parsing lower-cases the host, keeps port 9000 and adds the root slash.
  EXPECT_EQ(base(), "http://localhost:9000/");
}

TEST_F(LibTest, WithoutBrivetUrlTheStoredEnvironmentChooses) {
  grant_access();
  write_data("environment", "local");
  write_data("local-port", "5173");
  ASSERT_TRUE(app(setup_only()).start());
  EXPECT_EQ(base(), "http://localhost:5173/");
  EXPECT_EQ(app().inspect([](auto& r) { return r.windows.at("main").url.href(); }),
            "http://localhost:5173/");
}

TEST_F(LibTest, BrivetUrlThatIsNotValidUtf8CountsAsUnset) {
  // The byte 0xff never occurs in UTF-8. With no stored environment either, the base falls back to
  // the production address.
  ScopedEnv url("BRIVET_URL", "http://\xff.example/");
  ASSERT_TRUE(app(setup_only()).start());
  EXPECT_EQ(base(), "https://app.brivet.example/");
}

TEST(StartupAddressDeathTest, ABrivetUrlThatIsNotAUrlEndsTheProcess) {
  for (const char* bad : {"not a url", "", "http://"}) {
    // The statement runs in a child process, so neither the exit nor the changed variable reaches
    // the other tests.
    EXPECT_EXIT(
        {
          ScopedEnv url("BRIVET_URL", bad);
          shell::memory::MemoryApp app;
          (void)brivet::startup_address(app);
        },
        ::testing::ExitedWithCode(101), "BRIVET_URL must be a URL")
        << bad;
  }
}

TEST_F(LibTest, TheReopenAtFileChoosesTheStartPageAndIsDeleted) {
  write_data("reopen-at", "  /threads/42?tab=files#latest\n");
  ASSERT_TRUE(app(setup_only()).start());
  EXPECT_EQ(app().inspect([](auto& r) { return r.windows.at("main").url.href(); }),
            "https://app.brivet.example/threads/42?tab=files#latest");
  EXPECT_FALSE(read_data("reopen-at"));
}

TEST_F(LibTest, AReopenAtFileThatIsNotTextStartsAtTheTop) {
  write_data("reopen-at", "/threads/\xff");
  ASSERT_TRUE(app(setup_only()).start());
  EXPECT_EQ(app().inspect([](auto& r) { return r.windows.at("main").url.href(); }),
            "https://app.brivet.example/");
  EXPECT_FALSE(read_data("reopen-at"));
}

// Read to a bound: a path of exactly 64 KiB is taken, one byte more and it is no start path
// (and the file goes all the same).
TEST_F(LibTest, AReopenAtFileOfExactlyItsBoundIsTaken) {
  // One slash plus kDataFileLimit - 1 letters gives exactly kDataFileLimit bytes.
  std::string longest = "/" + std::string(brivet::kDataFileLimit - 1, 'a');
  write_data("reopen-at", longest);
  ASSERT_TRUE(app(setup_only()).start());
  EXPECT_EQ(app().inspect([](auto& r) { return r.windows.at("main").url.path(); }), longest);
  EXPECT_FALSE(read_data("reopen-at"));
}

TEST_F(LibTest, AReopenAtFileOneByteOverItsBoundStartsAtTheTop) {
  write_data("reopen-at", "/" + std::string(brivet::kDataFileLimit, 'a'));
  ASSERT_TRUE(app(setup_only()).start());
  EXPECT_EQ(app().inspect([](auto& r) { return r.windows.at("main").url.href(); }),
            "https://app.brivet.example/");
  EXPECT_FALSE(read_data("reopen-at"));
}

TEST_F(LibTest, ReopenShowsTheMainWindowOnItsCurrentPage) {
  ASSERT_TRUE(app(setup_only()).start());
  // Moves off the start page, so that a reload of "/" on reopening would show in the address
  // below.
  ASSERT_TRUE(app().page_navigate("main", url("https://app.brivet.example/threads/3")));
  on_loop([&] { return app().hide("main").ok(); });

  app().deliver_run_event(brivet::on_run_event, shell::RunEvent::Reopen);
  auto window = app().inspect([](auto& r) { return r.windows.at("main"); });
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  EXPECT_EQ(window.url.href(), "https://app.brivet.example/threads/3");
  EXPECT_TRUE(window.scripts.empty());
  // Set-up also builds the island; the main window is never built twice.
  auto mains = app().inspect(
      [](auto& r) { return std::count(r.created.begin(), r.created.end(), "main"); });
  EXPECT_EQ(mains, 1);
}

}  // namespace
