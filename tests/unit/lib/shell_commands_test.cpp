/*
 * Drives the shell commands the way a page does: each call goes through the bridge with JSON
 * arguments and a calling window, and the test compares the reply with either JSON null or an
 * exact error text. The effects are then read from the in-memory shell, which records badges,
 * notifications, window actions and opened addresses. Two rules without side effects, the
 * page-path check and the title-bar choice, are tested directly with tables. Tests that need a
 * main window create it first with show_main_window(); the others rely on its absence.
 */
#include "lib/shell_commands.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/main_window.h"
#include "support/lib_fixture.h"

namespace {

using brivet::TitleBarAction;
using nlohmann::json;
using shell::memory::MemoryNotifications;
using shell::memory::MemoryWindowState;

using Reply = testing_support::PageReply;

// Set-up never runs in these tests, so the constructor supplies the base address that it would
// otherwise choose. A test may replace it later with set_base().
class ShellCommandsTest : public testing_support::LibTest {
 protected:
  ShellCommandsTest() { set_base("https://app.brivet.example/"); }

  // The page of `window` calls `name` through the bridge; quick commands have answered when the
  // matcher returns.
  Reply call(const std::string& name, json args = json::object(),
             const std::string& window = "main") {
    // `window` is just the label the call claims to come from; no such window has to exist, which
    // the "no window" tests depend on.
    Reply reply = page_call(name, std::move(args), window);
    EXPECT_TRUE(reply.answered) << name;
    return reply;
  }
  // A command that succeeds with nothing to return resolves with JSON null, so this is the success
  // reply throughout.
  static Reply null() { return testing_support::resolved("null"); }
  static Reply failure(const std::string& message) { return testing_support::rejected(message); }

  void show_main_window() {
    // Windows are created on the event loop, hence on_loop.
    EXPECT_TRUE(on_loop([&] { return brivet::show_main(app(), "/").ok(); }));
  }
  MemoryNotifications& host() { return app().memory_notifications(); }
  MemoryWindowState& windows() { return app().memory_window_state(); }
  shell::memory::MemoryWindow main_window() {
    return app().inspect([](auto& r) { return r.windows.at("main"); });
  }
  std::vector<std::string> opened() {
    return app().inspect([](auto& r) { return r.opened_in_browser; });
  }
};

// --- set_badge -----------------------------------------------------------------------------------

TEST_F(ShellCommandsTest, SetBadgeShowsPositiveCountsAndClearsTheRest) {
  show_main_window();
  EXPECT_EQ(call("set_badge", {{"count", 3}}), null());
  EXPECT_EQ(call("set_badge", {{"count", 0}}), null());
  EXPECT_EQ(call("set_badge", {{"count", -5}}), null());
  // The largest signed 64-bit value must arrive unchanged, which rules out a detour through a
  // double or a narrower integer.
  EXPECT_EQ(call("set_badge", {{"count", 9223372036854775807LL}}), null());
  using Badge = std::pair<std::string, std::optional<std::int64_t>>;
  // Zero and negative counts are recorded as nullopt, meaning the badge is removed, not shown as 0
  // or -5. The order matters too, as the whole list is compared.
  std::vector<Badge> expected = {
      {"main", 3}, {"main", std::nullopt}, {"main", std::nullopt}, {"main", 9223372036854775807LL}};
  EXPECT_EQ(host().records().badges, expected);
}

TEST_F(ShellCommandsTest, SetBadgeGoesThroughTheMainWindowEvenHiddenAndFromTheIsland) {
  show_main_window();
  on_loop([&] { return app().hide("main").ok(); });
  // The caller is the island, yet the record names "main": the badge is tied to the main window
  // and not to whoever asks.
  EXPECT_EQ(call("set_badge", {{"count", 2}}, "island"), null());
  ASSERT_EQ(host().records().badges.size(), 1u);
  EXPECT_EQ(host().records().badges[0].first, "main");
}

TEST_F(ShellCommandsTest, SetBadgeWithoutAMainWindowAnswersNoWindow) {
  EXPECT_EQ(call("set_badge", {{"count", 3}}, "island"), failure("no window"));
  EXPECT_TRUE(host().records().badges.empty());
}

TEST_F(ShellCommandsTest, SetBadgeReadsItsCountBeforeLookingForTheWindow) {
  // No main window: an argument error still comes first.
  EXPECT_EQ(call("set_badge", {{"count", 2.5}}),
            failure("invalid args `count` for command `set_badge`: invalid type: floating point "
                    "`2.5`, expected i64"));
  EXPECT_EQ(call("set_badge", {{"count", "3"}}),
            failure("invalid args `count` for command `set_badge`: invalid type: string \"3\", "
                    "expected i64"));
  EXPECT_EQ(call("set_badge", json::object()),
            failure("invalid args `count` for command `set_badge`: command set_badge missing "
                    "required key count"));
}

TEST_F(ShellCommandsTest, SetBadgeAnswersTheShellsError) {
  show_main_window();
  // The failure is injected for the next badge call, and its text must reach the page unaltered.
  host().fail_next_badge("the dock is gone");
  EXPECT_EQ(call("set_badge", {{"count", 1}}), failure("the dock is gone"));
}

// --- set_theme -----------------------------------------------------------------------------------

TEST_F(ShellCommandsTest, SetThemeIsLightOnlyForExactlyLight) {
  show_main_window();
  // The comparison is exact: a capital letter or a trailing space already means dark. The table
  // ends with "light" again to show that the window can switch back after dark, since all cases
  // run on the same window.
  struct Case {
    const char* theme;
    shell::Theme expected;
    shell::Rgba colour;
  } cases[] = {
      {"light", shell::Theme::Light, {248, 249, 251, 255}},
      {"Light", shell::Theme::Dark, {25, 25, 25, 255}},
      {"light ", shell::Theme::Dark, {25, 25, 25, 255}},
      {"", shell::Theme::Dark, {25, 25, 25, 255}},
      {"dark", shell::Theme::Dark, {25, 25, 25, 255}},
      {"light", shell::Theme::Light, {248, 249, 251, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("set_theme", {{"theme", c.theme}}), null()) << c.theme;
    auto window = main_window();
    EXPECT_EQ(window.theme, c.expected) << c.theme;
    // Window and web view each have a background colour, and both must follow the theme; otherwise
    // the old colour could show wherever the page has not painted.
    EXPECT_EQ(window.background, c.colour) << c.theme;
    EXPECT_EQ(window.webview_background, c.colour) << c.theme;
  }
}

TEST_F(ShellCommandsTest, SetThemeWithoutAMainWindowAnswersNoWindowAfterReadingItsTheme) {
  EXPECT_EQ(call("set_theme", {{"theme", "light"}}), failure("no window"));
  // A wrong type is reported even though the window is missing, so the argument is read before the
  // window is looked up.
  EXPECT_EQ(call("set_theme", {{"theme", 1}}),
            failure("invalid args `theme` for command `set_theme`: invalid type: integer `1`, "
                    "expected a string"));
}

// --- open_in_browser -----------------------------------------------------------------------------

TEST(OpenInBrowserPaths, AcceptOnlyPagesOfTheService) {
  // A path needs one leading slash, not two, and no backslash anywhere, even in the query, because
  // URL parsers treat a backslash in an http address like a slash. Later double slashes are fine,
  // and so is `/%2F%2Fx`: the check looks at the raw text and does not decode escapes.
  struct Case {
    const char* path;
    bool accepted;
  } cases[] = {
      {"/", true},
      {"/threads/1", true},
      {"/threads/1?tab=a#x", true},
      {"/a//b", true},
      {"/%2F%2Fx", true},
      {"/ spaces and \"quotes\"", true},
      {"", false},
      {"threads/1", false},
      {"//x/y", false},
      {"//", false},
      {"/threads\\1", false},
      {"/threads/1?q=\\", false},
      {"\\", false},
      {"https://elsewhere.example/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(brivet::is_brivet_page_path(c.path), c.accepted) << c.path;
}

TEST_F(ShellCommandsTest, OpenInBrowserOpensTheBaseAddressWithThePath) {
  set_base("https://app.brivet.example/");
  EXPECT_EQ(call("open_in_browser", {{"path", "/"}}), null());
  EXPECT_EQ(call("open_in_browser", {{"path", "/threads/1?tab=a#x"}}), null());
  // Changing the base between calls shows that the command looks it up each time: the third
  // address is on localhost while the first two keep the production host.
  set_base("http://localhost:8787/");
  EXPECT_EQ(call("open_in_browser", {{"path", "/threads/2"}}), null());
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://app.brivet.example/",
                                                 "https://app.brivet.example/threads/1?tab=a#x",
                                                 "http://localhost:8787/threads/2"}));
}

TEST_F(ShellCommandsTest, OpenInBrowserRefusesOtherPathsAndOpensNothing) {
  for (const char* path : {"//x/y", "threads/1", "", "/a\\b"}) {
    // The refusal is one fixed sentence that does not repeat the path, whatever made it
    // unacceptable.
    EXPECT_EQ(call("open_in_browser", {{"path", path}}),
              failure("Only a page on Brivet can be opened."))
        << path;
  }
  EXPECT_TRUE(opened().empty());
}

// --- title_bar_double_click ----------------------------------------------------------------------

TEST(TitleBarRule, ChoosesTheActionFromBothKeys) {
  using P = shell::TitleBarPreferences;
  // The text preference wins whenever it is present, even with an unknown value: {"", true} and
  // {"minimize", true} both toggle maximize. The boolean counts only when the text is absent, so
  // {absent, true} miniaturizes. Matching is case-sensitive.
  struct Case {
    P preferences;
    TitleBarAction expected;
  } cases[] = {
      {P{std::nullopt, true}, TitleBarAction::Miniaturize},
      {P{std::nullopt, false}, TitleBarAction::ToggleMaximize},
      {P{std::nullopt, std::nullopt}, TitleBarAction::ToggleMaximize},
      {P{"Minimize", std::nullopt}, TitleBarAction::Miniaturize},
      {P{"Minimize", false}, TitleBarAction::Miniaturize},
      {P{"None", true}, TitleBarAction::Nothing},
      {P{"Maximize", true}, TitleBarAction::ToggleMaximize},
      {P{"Fill", std::nullopt}, TitleBarAction::ToggleMaximize},
      {P{"minimize", true}, TitleBarAction::ToggleMaximize},
      {P{"none", std::nullopt}, TitleBarAction::ToggleMaximize},
      {P{"", true}, TitleBarAction::ToggleMaximize},
  };
  for (const Case& c : cases) {
    // Absent optionals are printed as "(absent)", so a failing row can be told apart from one
    // holding an empty string or false.
    EXPECT_EQ(brivet::title_bar_action(c.preferences), c.expected)
        << c.preferences.action_on_double_click.value_or("(absent)") << " / "
        << (c.preferences.miniaturize_on_double_click
                ? (*c.preferences.miniaturize_on_double_click ? "true" : "false")
                : "(absent)");
  }
}

TEST_F(ShellCommandsTest, TitleBarDoubleClickActsOnTheCallingWindowWithFreshPreferences) {
  show_main_window();
  // Lower-case "minimize" is not a known value, so this first double click toggles maximize. The
  // preferences then change before each further call.
  windows().set_title_bar_preferences({"minimize", std::nullopt});
  EXPECT_EQ(call("title_bar_double_click"), null());
  windows().set_title_bar_preferences({std::nullopt, true});
  EXPECT_EQ(call("title_bar_double_click"), null());
  windows().set_title_bar_preferences({"None", true});
  EXPECT_EQ(call("title_bar_double_click"), null());

  auto records = windows().records();
  using A = MemoryWindowState::Action;
  // Three calls leave two actions, because "None" does nothing to the window; it still answers
  // null and still counts as a read of the preferences.
  std::vector<std::pair<std::string, A>> expected = {{"main", A::ToggleMaximize},
                                                     {"main", A::Miniaturize}};
  EXPECT_EQ(records.actions, expected);
  EXPECT_EQ(records.preference_reads, 3);  // read afresh every time, nothing cached
}

TEST_F(ShellCommandsTest, TitleBarDoubleClickFromAMissingWindowAnswersTheShellsError) {
  // Unlike set_badge, this command acts on the caller's own label, so the error comes from the
  // shell and names the island.
  EXPECT_EQ(call("title_bar_double_click", json::object(), "island"),
            failure("window not found: island"));
  EXPECT_TRUE(windows().records().actions.empty());
}

// --- notify --------------------------------------------------------------------------------------

TEST_F(ShellCommandsTest, NotifyPostsWithAThreadIdOnlyWhenOneIsGiven) {
  EXPECT_EQ(call("notify", {{"title", "Done"}, {"body", "  it ran \n"}}), null());
  // An explicit null for threadId is treated like a missing key and is no type error.
  EXPECT_EQ(call("notify", {{"title", "Done"}, {"body", "b"}, {"threadId", nullptr}}), null());
  EXPECT_EQ(call("notify", {{"title", ""}, {"body", ""}, {"threadId", "a:b"}}), null());

  auto posts = host().records().posts;
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].title, "Done");
  // Title and body are passed on as given: the spaces and the newline are not trimmed.
  EXPECT_EQ(posts[0].body, "  it ran \n");
  for (int i : {0, 1}) {
    // A colon appears in an identifier only when a thread id follows it, so its absence tells that
    // no thread was given.
    EXPECT_EQ(posts[i].identifier.find(':'), std::string::npos) << posts[i].identifier;
  }
  const std::string& with_thread = posts[2].identifier;
  // More than four characters means something stands before ":a:b"; it also keeps the subtraction
  // below from wrapping around. The thread id's own colon is kept as it is.
  ASSERT_GT(with_thread.size(), 4u);
  EXPECT_EQ(with_thread.substr(with_thread.size() - 4), ":a:b");
}

TEST_F(ShellCommandsTest, NotifyReadsTitleBodyAndThreadIdInThatOrder) {
  // The title is missing and the body has the wrong type, yet only the title is reported: reading
  // stops at the first bad argument. Each later call repairs one argument to reach the next.
  EXPECT_EQ(call("notify", {{"body", 1}}),
            failure("invalid args `title` for command `notify`: command notify missing required "
                    "key title"));
  EXPECT_EQ(call("notify", {{"title", "t"}, {"body", 1}}),
            failure("invalid args `body` for command `notify`: invalid type: integer `1`, "
                    "expected a string"));
  EXPECT_EQ(call("notify", {{"title", "t"}, {"body", "b"}, {"threadId", 7}}),
            failure("invalid args `threadId` for command `notify`: invalid type: integer `7`, "
                    "expected a string"));
  EXPECT_TRUE(host().records().posts.empty());
}

TEST_F(ShellCommandsTest, NotifyWherePostingNeedsABundleShowsNothingAndStillAnswersNull) {
  // The tests do not run from an application bundle.
  host().set_posting_needs_bundle(true);
  // A host that cannot post is not an error for the page: the reply matches that of a posted
  // notification, and only the records show the difference.
  EXPECT_EQ(call("notify", {{"title", "t"}, {"body", "b"}, {"threadId", "x"}}), null());
  EXPECT_TRUE(host().records().posts.empty());
}

}  // namespace
