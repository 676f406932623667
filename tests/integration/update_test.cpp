// Self-update in the real app: with nothing installed the page sees no waiting update and cannot
// restart, and the update thread never asks the service that BRIVET_URL names for the feed.
#include <gtest/gtest.h>

#include <thread>

#include "support/app_runner.h"

namespace {

using nlohmann::json;
using testing_support::AppProcess;
using testing_support::Standin;

std::string invoke_script(const std::string& command) {
  return "try { return { ok: true, value: await window.__BRIVET__.invoke(" + json(command).dump() +
         ", {}) }; } catch (e) { return { ok: false, error: e }; }";
}

TEST(UpdateIntegration, NothingWaitsAndTheFeedIsNotAskedOfTheChosenService) {
  Standin service;
  AppProcess app(testing_support::AppOptions{.env = {{"BRIVET_URL", service.url("/")}},
                                             .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  auto ready = service.run_in_page(invoke_script("update_ready"));
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["value"], json({{"ok", true}, {"value", nullptr}}));

  auto restart = service.run_in_page(invoke_script("restart_to_update"));
  ASSERT_TRUE(restart);
  EXPECT_EQ((*restart)["value"], json({{"ok", false}, {"error", "No update is waiting."}}));
  EXPECT_TRUE(app.running());
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "reopen-at"));

  auto stats = json::parse(service.get("/control/feed/stats").value_or("{}"));
  EXPECT_EQ(stats["feed"], 0);
}

}  // namespace
