// The island's tests run on the in-memory shell with the service at https://app.brivet.example/.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "island/island.h"
#include "shell/screens.h"
#include "support/lib_fixture.h"

namespace island_test {

// The 14-inch notched screen: 1512 x 982, the menu bar down to 944, a 32-point notch band with
// 662-point strips on both sides of the notch.
inline shell::ScreenValues notched_screen() {
  shell::ScreenValues screen;
  screen.frame = {0, 0, 1512, 982};
  screen.visible_frame = {0, 0, 1512, 944};
  screen.safe_area_top = 32;
  screen.auxiliary_top_left_width = 662;
  screen.auxiliary_top_right_width = 662;
  return screen;
}

// A plain 1920 x 1080 screen whose menu bar ends at 1055.
inline shell::ScreenValues plain_screen() {
  shell::ScreenValues screen;
  screen.frame = {0, 0, 1920, 1080};
  screen.visible_frame = {0, 0, 1920, 1055};
  return screen;
}

struct Reply {
  bool ok = false;
  std::string body;
};

class IslandTest : public testing_support::LibTest {
 protected:
  IslandTest() { set_base("https://app.brivet.example/"); }

  shell::memory::MemoryScreens& screens() { return app().memory_screens(); }

  // What setup does for the island.
  void setup_island() {
    on_loop([&] {
      brivet::setup_island(app());
      return true;
    });
  }

  // The island page calls `name` through the bridge, as the real page does.
  Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    testing_support::PageReply reply = page_call(name, std::move(args), "island");
    EXPECT_TRUE(reply.answered) << name;
    return {reply.ok, std::move(reply.body)};
  }

  shell::memory::MemoryWindow island() {
    return app().inspect([](auto& r) { return r.windows.at("island"); });
  }
  bool has_island() { return app().has_window("island"); }
  shell::Size stored_size() { return app().state<brivet::Island>().size(); }
};

}  // namespace island_test
