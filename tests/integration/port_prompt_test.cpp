// The local-port prompt in the real app: the dialog asks with the stored port and offers the
// buttons Cancel and Use; a cancelled dialog changes nothing.
#include <gtest/gtest.h>

#include "support/app_runner.h"

namespace {

using nlohmann::json;
using testing_support::AppProcess;
using testing_support::Standin;

TEST(PortPrompt, TheDialogOffersCancelAndUseAndACancelChangesNothing) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}},
                  .home_files = {{testing_support::data_folder_in_home() + "/environment-access",
                                  "apps.admin"}}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  app.set_port_dialog_answer(std::nullopt);
  auto answer = service.run_in_page(
      "return await window.__BRIVET__.invoke('set_environment', { id: 'port' });");
  ASSERT_TRUE(answer) << app.stderr_text();
  EXPECT_EQ((*answer)["value"], nullptr);

  std::vector<std::string> dialogs;
  ASSERT_TRUE(testing_support::eventually([&] { return !(dialogs = app.dialogs()).empty(); }));
  EXPECT_EQ(dialogs.front(),
            "--entry --title Local port --text Which port is your local Brivet on? "
            "--entry-text 8787 --ok-label Use --cancel-label Cancel");
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "local-port"));
  auto still_here = service.run_in_page("return location.href;");
  ASSERT_TRUE(still_here);
  EXPECT_EQ((*still_here)["value"], service.url("/"));
}

}  // namespace
