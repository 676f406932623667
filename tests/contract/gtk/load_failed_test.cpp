// A page that cannot be loaded: the GTK window shows a page of its own in the window's colours,
// naming the address and the error and saying how to try again, until a load succeeds.
#include <gtest/gtest.h>

#include "contract/gtk/gtk_driver.h"
#include "shell/gtk/testing/gtk_probe.h"
#include "support/app_runner.h"
#include "support/loopback.h"

namespace contract {

namespace {

using namespace std::chrono_literals;
namespace probe = shell::gtk::probe;

struct Colours {
  shell::Rgba window;
  std::string background;  // the page's, as CSS computes it
  std::string text;
};

class LoadFailed : public ::testing::TestWithParam<Colours> {
 protected:
  void SetUp() override { driver().reset(); }
  void TearDown() override { driver().reset(); }
};

TEST_P(LoadFailed, APageOfOurOwnNamesTheAddressAndTheErrorUntilALoadSucceeds) {
  shell::App& app = driver().app();
  // A loopback port that nothing listens on: the connection is refused.
  const std::string address = "http://127.0.0.1:" + std::to_string(testing_support::closed_loopback_port()) + "/threads/42";
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = *base::Url::parse(address);
  spec.background = GetParam().window;
  spec.webview_background = GetParam().window;
  ASSERT_TRUE(app.create_window(std::move(spec)));

  nlohmann::json shown;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto found =
            probe::evaluate(app, "main",
                            "document.getElementById('address') && [document.body.innerText,"
                            " getComputedStyle(document.body).backgroundColor,"
                            " getComputedStyle(document.body).color, location.href]",
                            5s);
        if (!found || !found->is_array()) return false;
        shown = *found;
        return true;
      },
      30s))
      << shown.dump();
  std::string words = shown[0];
  EXPECT_NE(words.find(address), std::string::npos) << words;
  EXPECT_NE(words.find("Go > Reload"), std::string::npos) << words;
  EXPECT_NE(words.find("onnect"), std::string::npos) << "the error: " << words;
  EXPECT_EQ(shown[1], GetParam().background);
  EXPECT_EQ(shown[2], GetParam().text);
  // The page stands at the failed address, so that a reload tries that address again.
  EXPECT_EQ(shown[3], address);

  ASSERT_TRUE(app.navigate("main", *base::Url::parse(driver().page("/plain"))));
  EXPECT_TRUE(testing_support::eventually([&] {
    auto title = probe::evaluate(app, "main", "document.title", 5s);
    return title && *title == "plain";
  }));
}

INSTANTIATE_TEST_SUITE_P(
    WindowColours, LoadFailed,
    ::testing::Values(Colours{{25, 25, 25, 255}, "rgb(25, 25, 25)", "rgb(236, 236, 236)"},
                      Colours{{248, 249, 251, 255}, "rgb(248, 249, 251)", "rgb(28, 28, 30)"}),
    [](const ::testing::TestParamInfo<Colours>& info) {
      return info.param.window.r < 128 ? std::string("Dark") : std::string("Light");
    });

}  // namespace

}  // namespace contract
