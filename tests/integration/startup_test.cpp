// The real app under the test display, against the stand-in service.
#include <gtest/gtest.h>

#include "support/app_runner.h"

namespace {

using namespace std::chrono_literals;
using testing_support::AppOptions;
using testing_support::AppProcess;
using testing_support::Standin;

// The plain case: the page's hello carries the address it was loaded from, which must be exactly
// the one given in BRIVET_URL.
TEST(Startup, ShowsTheServicePageAtBrivetUrl) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
  auto hello = service.wait_hello("main");
  ASSERT_TRUE(hello) << app.stderr_text();
  EXPECT_EQ((*hello)["url"], service.url("/"));
  EXPECT_TRUE(app.running());
}

TEST(Startup, AnotherOriginGoesToTheBrowserAndThePageStaysPut) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  // This address leads to another origin than url(), which is all that sets it apart for the app.
  std::string elsewhere = service.url_127("/threads/9");
  // The script goes on after the assignment only if its page is not replaced. The 1.5 seconds give
  // a navigation time to happen, so the address read afterwards shows that the page stayed.
  auto result = service.run_in_page("location.href = " + nlohmann::json(elsewhere).dump() +
                                    "; await new Promise(r => setTimeout(r, 1500));"
                                    " return location.href;");
  ASSERT_TRUE(result) << app.stderr_text();
  EXPECT_EQ((*result)["value"], service.url("/"));
  EXPECT_EQ(app.wait_opened(1), std::vector<std::string>{elsewhere});
}

TEST(Startup, ABrivetUrlThatIsNotAUrlEndsBeforeAnyWindow) {
  // Nothing points the app at this service; it is there to show at the end that no request came
  // in.
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", "not a url"}}, .home_files = {}});
  // Waiting for the exit first means that the error text and the list of requests are final when
  // they are checked.
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(app.stderr_text().find("BRIVET_URL must be a URL"), std::string::npos)
      << app.stderr_text();
  EXPECT_TRUE(service.requests().empty());
}

TEST(Startup, WithoutBrivetUrlTheStoredEnvironmentAndPortChoose) {
  Standin service;
  std::string data = testing_support::data_folder_in_home() + "/";
  AppProcess app({.env = {{"BRIVET_URL", std::nullopt}},
                  .home_files = {{data + "environment-access", "apps.admin"},
                                 {data + "environment", "local\n"},
                                 {data + "local-port", std::to_string(service.port())}}});
  auto hello = service.wait_hello("main");
  ASSERT_TRUE(hello) << app.stderr_text();
  EXPECT_EQ((*hello)["url"], service.url("/"));
}

TEST(Startup, TheReopenAtFileOpensThatPageOnce) {
  Standin service;
  std::string data = testing_support::data_folder_in_home() + "/";
  // The space before the path and the newline after it are to be trimmed, while the query and the
  // fragment are kept.
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}},
                  .home_files = {{data + "reopen-at", " /threads/42?tab=files#latest\n"}}});
  auto hello = service.wait_hello("main");
  ASSERT_TRUE(hello) << app.stderr_text();
  EXPECT_EQ((*hello)["url"], service.url("/threads/42?tab=files#latest"));
  // The file is used up by this start, so the next one does not open the same page again.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "reopen-at"));
}

// Only a small bound of the file is read: a path padded past it is no start path, though
// trimming would have found one, and the file is gone all the same.
TEST(Startup, AReopenAtFileLongerThanItsBoundOpensTheTopPage) {
  Standin service;
  std::string data = ".local/share/example.brivet.desktop/";
  // The path's 11 characters and 204800 spaces make 204811 bytes. Trimmed as a whole, they would
  // give a good path, so only the bound on the read can lead to the top page.
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}},
                  .home_files = {{data + "reopen-at", "/threads/42" + std::string(200 * 1024, ' ')}}});
  auto hello = service.wait_hello("main");
  ASSERT_TRUE(hello) << app.stderr_text();
  EXPECT_EQ((*hello)["url"], service.url("/"));
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "reopen-at"));
}

// A host that is not plain ASCII is taken to ASCII by IDNA processing: full-width letters map to
// "localhost", so the app opens the stand-in.
TEST(Startup, ABrivetUrlWithAFullWidthHostOpensItsAsciiForm) {
  Standin service;
  // Each escape is an ASCII letter moved up by 0xFEE0: U+FF4C less 0xFEE0 is 0x6C, the letter l.
  // The port and the slashes are plain ASCII already.
  AppProcess app(
      {.env = {{"BRIVET_URL", "http://\uFF4C\uFF4F\uFF43\uFF41\uFF4C\uFF48\uFF4F\uFF53\uFF54:" +
                                  std::to_string(service.port()) + "/"}},
       .home_files = {}});
  auto hello = service.wait_hello("main");
  ASSERT_TRUE(hello) << app.stderr_text();
  // The page must report the ASCII host, not the full-width one that was given.
  EXPECT_EQ((*hello)["url"], service.url("/"));
}

}  // namespace
