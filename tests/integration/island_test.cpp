// The island in the real app: the panel shows the stand-in's island page, whose commands read the
// test display's screen, size the panel and switch the island off for the next start.
#include <gtest/gtest.h>

#include "support/app_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::AppOptions;
using testing_support::AppProcess;
using testing_support::eventually;
using testing_support::Standin;

const std::string kData = testing_support::data_folder_in_home() + "/";

std::string invoke_script(const std::string& command, const json& args = json::object()) {
  return "try { return { ok: true, value: await window.__BRIVET__.invoke(" + json(command).dump() +
         ", " + args.dump() + ") }; } catch (e) { return { ok: false, error: e }; }";
}

class IslandIntegration : public ::testing::Test {
 protected:
  json call(const std::string& command, const json& args = json::object(),
            const std::string& channel = "island") {
    auto result = service_.run_in_page(invoke_script(command, args), channel);
    if (!result) return {{"ok", false}, {"error", "<the page did not answer>"}};
    return (*result)["value"];
  }
  json run(const std::string& script) {
    auto result = service_.run_in_page(script, "island");
    if (!result) return "<the page did not answer>";
    return (*result)["value"];
  }
  static json ok(const json& value) { return {{"ok", true}, {"value", value}}; }

  Standin service_;
};

TEST_F(IslandIntegration, TheIslandPageSizesThePanelOnTheTestScreen) {
  AppProcess app({.env = {{"BRIVET_URL", service_.url("/")}}, .home_files = {}});
  auto hello = service_.wait_hello("island");
  ASSERT_TRUE(hello) << app.stderr_text();
  EXPECT_EQ((*hello)["url"], service_.url("/desktop/island"));
  EXPECT_EQ((*hello)["bridge"], "object");

  // Xvfb: no notch, and with no panel the work area is the whole screen, so the default bar.
  EXPECT_EQ(call("island_screen"), ok({{"notch", nullptr}, {"menuBarHeight", 24}}));
  EXPECT_EQ(call("island_enabled"), ok(true));

  EXPECT_EQ(call("island_layout", {{"width", 300}, {"height", 40}}), ok(nullptr));
  json size;
  EXPECT_TRUE(eventually([&] {
    size = run("return [innerWidth, innerHeight];");
    return size == json::array({300, 40});
  })) << size.dump();
  // Centred, its top edge at the bottom of the 24-point bar: 1080 - 24 - 40 up from the bottom.
  json place;
  EXPECT_TRUE(eventually([&] {
    place = run("return [screenX, screenY];");
    return place == json::array({810, 24});
  })) << place.dump();

  EXPECT_EQ(call("island_layout", {{"width", "wide"}, {"height", 40}})["ok"], false);
  EXPECT_TRUE(app.running());
}

TEST_F(IslandIntegration, TheIslandPageRunsInTheMainPagesWebProcess) {
  AppProcess app({.env = {{"BRIVET_URL", service_.url("/")}}, .home_files = {}});
  ASSERT_TRUE(service_.wait_hello("main")) << app.stderr_text();
  ASSERT_TRUE(service_.wait_hello("island")) << app.stderr_text();
  // Each page still speaks through its own window's interface.
  EXPECT_EQ(call("island_enabled"), ok(true));
  EXPECT_EQ(call("island_enabled", {}, "main"), ok(true));
  std::vector<std::string> web_processes;
  for (const auto& process : app.processes()) {
    if (process.name.rfind("WebKitWebProces", 0) == 0) web_processes.push_back(std::to_string(process.pid));
  }
  EXPECT_EQ(web_processes.size(), 1u) << testing::PrintToString(web_processes);
}

TEST_F(IslandIntegration, SwitchedOffTheIslandStaysOffAtTheNextStart) {
  {
    AppProcess app({.env = {{"BRIVET_URL", service_.url("/")}}, .home_files = {}});
    ASSERT_TRUE(service_.wait_hello("island")) << app.stderr_text();
    // The island page switches itself off: its window goes before the answer could reach it, so
    // the call is made a moment after this script has answered.
    EXPECT_EQ(run("setTimeout(() => window.__BRIVET__.invoke('set_island_enabled',"
                  " { enabled: false }), 300); return 'sent';"),
              "sent");
    EXPECT_TRUE(eventually(
        [&] { return std::filesystem::is_regular_file(app.data_dir() / "island-off"); }));
    EXPECT_EQ(std::filesystem::file_size(app.data_dir() / "island-off"), 0u);
    EXPECT_EQ(call("island_enabled", {}, "main"), ok(false));
    EXPECT_TRUE(app.running()) << app.stderr_text();
  }

  Standin second;
  AppProcess app({.env = {{"BRIVET_URL", second.url("/")}},
                  .home_files = {{kData + "island-off", ""}}});
  ASSERT_TRUE(second.wait_hello("main")) << app.stderr_text();
  // The island would have been built right after the main window: by the time the main page
  // has answered, its page would have been asked for.
  auto answer = second.run_in_page(invoke_script("island_enabled"), "main");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["value"], ok(false));
  for (const auto& request : second.requests()) {
    EXPECT_NE(request["path"], "/desktop/island") << request.dump();
  }
}

}  // namespace
