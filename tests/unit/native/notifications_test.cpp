/*
 * Checks how desktop notifications are posted and how a click leads back to a thread. An
 * identifier joins the posting time in nanoseconds to an optional thread id with a colon, and a
 * click hands that same text back, so the thread is recovered from the identifier alone. The pure
 * functions are tested first on fixed values. The fixture tests then post through an in-memory
 * host, click or dismiss what was posted, and read the events the application recorded. A delegate
 * has to be installed before a click can open a thread.
 */
#include "native/notifications.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "service/main_window.h"
#include "support/lib_fixture.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Both accepted and refused paths are plain text that need not exist on disk. Repeated slashes and
// "." components do not matter, but the executable must sit directly in MacOS: one folder deeper,
// as with Helpers, is refused.
TEST(AppBundle, IsTheMacOSFolderOfAnAppFolder) {
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", true},
      {"/Applications/Brivet Desktop.app/Contents/MacOS/brivet-desktop", true},
      {"X.app/Contents/MacOS/x", true},
      {"/a/b.c.app/Contents/MacOS/x", true},
      {"/Applications/X.app//Contents/./MacOS/x", true},
      {"./target/x", false},
      {"/usr/bin/brivet-desktop", false},
      {"/Applications/X.App/Contents/MacOS/x", false},   // the extension is case-sensitive
      {"/Applications/X.app/contents/MacOS/x", false},   // so are the components
      {"/Applications/X.app/Contents/macos/x", false},
      {"/Applications/.app/Contents/MacOS/x", false},    // a leading "." is no extension
      {"/Applications/X.app.bak/Contents/MacOS/x", false},
      {"/Applications/X.app/Contents/MacOS/Helpers/x", false},
      {"/Applications/Xapp/Contents/MacOS/x", false},
      {"/Contents/MacOS/x", false},
      {"Contents/MacOS/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(brivet::in_app_bundle(c.path), c.inside) << c.path;
}

// The bundle test further down relies on this: it expects posting to be refused because the test
// binary runs outside a bundle.
TEST(AppBundle, TheTestsThemselvesRunFromNoBundle) {
  auto path = brivet::executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute()) << *path;
  EXPECT_FALSE(brivet::in_app_bundle());
}

TEST(NotificationIdentifier, IsTheNanosecondsThenTheThreadId) {
  auto at = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::nanoseconds(1700000000123456789LL)));
  EXPECT_EQ(brivet::notification_identifier(at, std::nullopt), "1700000000123456789");
  // An empty thread id is not the same as none: it still leaves the colon behind.
  EXPECT_EQ(brivet::notification_identifier(at, std::string()), "1700000000123456789:");
  EXPECT_EQ(brivet::notification_identifier(at, std::string("a:b")), "1700000000123456789:a:b");
  EXPECT_EQ(brivet::notification_identifier(system_clock::time_point(), std::nullopt), "0");
  // A time before the epoch is written as 0 instead of a negative number, and the thread id is
  // still appended.
  EXPECT_EQ(brivet::notification_identifier(system_clock::time_point() - 5s, std::string("t")),
            "0:t");
}

TEST(NotificationIdentifier, NowHasNineteenDigits) {
  std::string identifier = brivet::notification_identifier(system_clock::now(), std::nullopt);
  // Nanoseconds since 1970 have nineteen digits from 10^18 (September 2001) until 10^19 (the year
  // 2286), so identifiers of equal length sort as text in time order.
  EXPECT_EQ(identifier.size(), 19u);
  EXPECT_EQ(identifier.find_first_not_of("0123456789"), std::string::npos) << identifier;
  EXPECT_NE(identifier.front(), '0');
}

TEST(ThreadToOpen, IsEverythingAfterTheFirstColon) {
  EXPECT_EQ(brivet::thread_to_open("1700000000123456789:abc"), "abc");
  EXPECT_EQ(brivet::thread_to_open("1700000000123456789:a:b"), "a:b");
  // Nothing after the colon counts as no thread, so an identifier made from an empty thread id
  // opens nothing.
  EXPECT_EQ(brivet::thread_to_open("1700000000123456789:"), std::nullopt);
  EXPECT_EQ(brivet::thread_to_open("1700000000123456789"), std::nullopt);
  // The part before the colon is not checked; it may even be empty.
  EXPECT_EQ(brivet::thread_to_open(":x"), "x");
  EXPECT_EQ(brivet::thread_to_open(""), std::nullopt);
}

class NotificationsTest : public testing_support::LibTest {
 protected:
  NotificationsTest() { set_base("https://app.brivet.example/"); }

  shell::memory::MemoryNotifications& host() { return app().memory_notifications(); }
  std::vector<std::string> open_thread_payloads() {
    std::vector<std::string> out;
    // The lambda returns the events by value, so the loop walks a copy and not the live records.
    for (const auto& e : app().inspect([](auto& r) { return r.events; })) {
      if (e.event == "desktop://open-thread") out.push_back(e.payload);
    }
    return out;
  }
  // Posts for `thread_id` and answers the identifier the host was given.
  std::string post(const std::optional<std::string>& thread_id) {
    brivet::post_notification(app(), "Title", "Body", thread_id);
    auto posts = host().records().posts;
    EXPECT_FALSE(posts.empty());
    // The newest post is the last one. The empty case is answered separately because back() on an
    // empty vector is undefined, and EXPECT_FALSE does not stop the function.
    return posts.empty() ? std::string() : posts.back().identifier;
  }
};

TEST_F(NotificationsTest, PostingHandsTitleBodyAndIdentifierToTheHost) {
  // The exact posting time cannot be known here, so identifiers taken just before and just after
  // the call bracket it.
  std::string before = brivet::notification_identifier(system_clock::now(), std::nullopt);
  brivet::post_notification(app(), " Update ready ", "Restart to use 1.2.3.", std::nullopt);
  std::string after = brivet::notification_identifier(system_clock::now(), std::nullopt);
  auto posts = host().records().posts;
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].title, " Update ready ");
  EXPECT_EQ(posts[0].body, "Restart to use 1.2.3.");
  // Same digit count today, so text order is number order.
  EXPECT_LE(before, posts[0].identifier);
  EXPECT_LE(posts[0].identifier, after);
}

TEST_F(NotificationsTest, AClickOnTheDefaultActionOpensTheThreadItNames) {
  brivet::NotificationDelegate delegate;
  ASSERT_TRUE(delegate.install(app()));
  // The window is shown and then hidden, so the visibility check at the end passes only if the
  // click brought it back.
  on_loop([&] { return brivet::show_main(app(), "/").ok(); });
  on_loop([&] { return app().hide("main").ok(); });

  host().click(post(std::string("a:b")));
  EXPECT_EQ(open_thread_payloads(), std::vector<std::string>{R"({"threadId":"a:b"})"});
  EXPECT_TRUE(app().inspect([](auto& r) { return r.windows.at("main").visible; }));
}

TEST_F(NotificationsTest, ClicksThatNameNoThreadAndDismissalsOpenNothing) {
  brivet::NotificationDelegate delegate;
  ASSERT_TRUE(delegate.install(app()));
  host().click(post(std::nullopt));        // digits only
  host().click(post(std::string()));       // digits and a colon
  host().dismiss(post(std::string("t1")));  // not the default action
  EXPECT_TRUE(open_thread_payloads().empty());
}

TEST_F(NotificationsTest, ASecondInstallChangesNothing) {
  brivet::NotificationDelegate delegate;
  ASSERT_TRUE(delegate.install(app()));
  shell::memory::MemoryApp other;
  // An installed delegate refuses another application and leaves that application's host without a
  // click handler.
  EXPECT_FALSE(delegate.install(other));
  EXPECT_FALSE(other.memory_notifications().has_click_handler());

  // The first application still gets the click.
  host().click(post(std::string("t1")));
  EXPECT_EQ(open_thread_payloads(), std::vector<std::string>{R"({"threadId":"t1"})"});
  EXPECT_TRUE(other.inspect([](auto& r) { return r.events.empty(); }));
}

TEST_F(NotificationsTest, WherePostingNeedsABundleNothingIsPostedOrInstalledOutsideOne) {
  host().set_posting_needs_bundle(true);
  brivet::post_notification(app(), "t", "b", std::string("x"));
  EXPECT_TRUE(host().records().posts.empty());
  brivet::NotificationDelegate delegate;
  EXPECT_FALSE(delegate.install(app()));
  EXPECT_FALSE(host().has_click_handler());

  // The cell stayed empty: once posting is possible, the first install takes.
  host().set_posting_needs_bundle(false);
  EXPECT_TRUE(delegate.install(app()));
}

// The only test that touches the process's own delegate.
TEST_F(NotificationsTest, TheProcessDelegateIsInstalledOnce) {
  // This delegate outlives the test, and the first install in the process wins. Another test in
  // the same process calling this function earlier would take it and break the expectations here.
  brivet::install_notification_delegate(app());
  EXPECT_TRUE(host().has_click_handler());
  shell::memory::MemoryApp other;
  brivet::install_notification_delegate(other);
  EXPECT_FALSE(other.memory_notifications().has_click_handler());
  host().click(post(std::string("t9")));
  EXPECT_EQ(open_thread_payloads(), std::vector<std::string>{R"({"threadId":"t9"})"});
}

}  // namespace
