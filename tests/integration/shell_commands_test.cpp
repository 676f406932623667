// The shell's own page commands in the real app: the browser hand-off through the stub opener,
// the theme and the badge, and notifications with no notification server on the test's bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::AppOptions;
using testing_support::AppProcess;
using testing_support::Standin;

// Command and arguments go in as JSON, which is also valid JavaScript, so quotes and backslashes
// in them arrive unchanged. A rejected call becomes a value with ok false, so a test can compare
// errors like any answer.
std::string invoke_script(const std::string& command, const json& args) {
  return "try { return { ok: true, value: await window.__BRIVET__.invoke(" + json(command).dump() +
         ", " + args.dump() + ") }; } catch (e) { return { ok: false, error: e }; }";
}

class ShellCommandsIntegration : public ::testing::Test {
 protected:
  // Called by each test instead of from SetUp, so that a test can pass its own environment first;
  // only BRIVET_URL is overwritten.
  void start(AppOptions options = {}) {
    options.env["BRIVET_URL"] = service_.url("/");
    app_ = std::make_unique<AppProcess>(std::move(options));
    ASSERT_TRUE(service_.wait_hello("main")) << app_->stderr_text();
  }

  json call(const std::string& command, const json& args = json::object()) {
    auto result = service_.run_in_page(invoke_script(command, args));
    // Shaped like a refused command, so a silent page shows up as a readable mismatch in the
    // caller's expectation.
    if (!result) return {{"ok", false}, {"error", "<the page did not answer>"}};
    return (*result)["value"];
  }

  static json null() { return {{"ok", true}, {"value", nullptr}}; }

  Standin service_;
  // Declared after service_, so the app is destroyed while the service still exists.
  std::unique_ptr<AppProcess> app_;
};

TEST_F(ShellCommandsIntegration, OpenInBrowserHandsTheServiceAddressToTheOpener) {
  start();
  EXPECT_EQ(call("open_in_browser", {{"path", "/threads/1?tab=a#x"}}), null());
  // A browser would take "//x/y" as another host and a backslash as a slash; the other two do not
  // start with a slash at all.
  for (const char* path : {"//x/y", "threads/1", "", "/a\\b"}) {
    EXPECT_EQ(call("open_in_browser", {{"path", path}}),
              json({{"ok", false}, {"error", "Only a page on Brivet can be opened."}}))
        << path;
  }
  EXPECT_EQ(call("open_in_browser", {{"path", "/"}}), null());
  // url("/") ends in the slash with which each path begins, so one of them has to go.
  std::string base = service_.url("/");
  base.pop_back();
  // The refused paths were tried between these two, so one that had been handed over would stand
  // in the list as well.
  EXPECT_EQ(app_->wait_opened(2),
            (std::vector<std::string>{base + "/threads/1?tab=a#x", base + "/"}));
}

TEST_F(ShellCommandsIntegration, ThemeBadgeNotificationsAndTitleBarAnswerNull) {
  start();
  EXPECT_EQ(call("set_theme", {{"theme", "light"}}), null());
  // A theme name in the wrong case is answered like a right one, not with an error.
  EXPECT_EQ(call("set_theme", {{"theme", "Light"}}), null());
  EXPECT_EQ(call("set_badge", {{"count", 3}}), null());
  EXPECT_EQ(call("set_badge", {{"count", 0}}), null());
  // No notification server runs on the test's bus: the post is dropped, the call still answers.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("notify", {{"title", "Moved"}, {"body", "Your session is on Brivet."}}), null());
  EXPECT_EQ(call("notify", {{"title", "Moved"}, {"body", "b"}, {"threadId", "a:b"}}), null());
  EXPECT_EQ(call("notify", {{"title", "Moved"}, {"body", "b"}, {"threadId", nullptr}}), null());
  // One bound for all three posts together: a missing server must not make the page wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(call("title_bar_double_click"), null());
  EXPECT_TRUE(app_->running());
}

TEST_F(ShellCommandsIntegration, AnOpenerThatFailsAfterItStartedStillAnswersNull) {
  testing_support::TempDir bin;
  std::filesystem::path opener = bin.path() / "xdg-open";
  {
    // The inner block closes the file before the app runs it; a script still open for writing
    // cannot be executed.
    std::ofstream out(opener);
    out << "#!/bin/sh\nexit 3\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The folder goes in front of the existing PATH, so this xdg-open is found before any other
  // while the remaining tools stay reachable.
  start({.env = {{"PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin")}},
         .home_files = {}});
  EXPECT_EQ(call("open_in_browser", {{"path", "/threads/1"}}), null());
}

}  // namespace
