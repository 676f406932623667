/*
 * Checks the island outside its commands: the marker that switches it off, the setup that opens
 * its hidden panel and watches the screens, and the limits on where its page may go and which
 * devices it gets. The in-memory shell records windows, panel operations and addresses sent to the
 * browser, and the tests read their results from these records. Work on windows runs through
 * on_loop, and a test that needs the window must call setup_island or open_island first.
 */
#include "island/island.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "island_fixture.h"
#include "service/main_window.h"

namespace {

namespace fs = std::filesystem;
using island_test::IslandTest;
using shell::memory::PanelOperation;

// The check follows links, so whatever the path leads to switches the island off, and a link that
// leads nowhere counts as no marker.
TEST_F(IslandTest, TheMarkerSwitchesTheIslandOffWhateverItIsButADanglingLink) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the folder is passed
    // in when the case runs.
    void (*make)(const fs::path& dir);
    bool enabled;
  } cases[] = {
      {"no marker", [](const fs::path&) {}, true},
      {"a file", [](const fs::path& dir) { testing_support::write_file(dir / "island-off", ""); },
       false},
      {"a folder", [](const fs::path& dir) { fs::create_directories(dir / "island-off"); }, false},
      {"a link to a file",
       [](const fs::path& dir) {
         testing_support::write_file(dir / "target", "x");
         fs::create_symlink(dir / "target", dir / "island-off");
       },
       false},
      {"a dangling link",
       [](const fs::path& dir) { fs::create_symlink(dir / "missing", dir / "island-off"); }, true},
  };
  for (const auto& c : cases) {
    // The folder is made afresh for each case. Otherwise a marker from the case before would
    // remain, and making a link over an existing name would throw.
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    c.make(data_dir());
    EXPECT_EQ(brivet::is_island_enabled(app()), c.enabled) << c.name;
  }
  EXPECT_EQ(brivet::island_off_file(app()), data_dir() / "island-off");
}

TEST_F(IslandTest, SetupOpensTheHiddenIslandPanelWithItsOptions) {
  setup_island();
  ASSERT_TRUE(has_island());
  EXPECT_EQ(stored_size(), (shell::Size{0, 0}));
  EXPECT_EQ(screens().observer_count(), 1u);

  auto window = island();
  EXPECT_EQ(window.url.href(), "https://app.brivet.example/desktop/island");
  const shell::WindowSpec& spec = window.spec;
  EXPECT_EQ(spec.title, "Brivet island");
  // The window is created at 1 by 1, but the stored size stays 0 by 0, which means that the page
  // has not asked for a size yet.
  EXPECT_EQ(spec.inner_size, (shell::Size{1, 1}));
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.focused);
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.visible_on_all_workspaces);
  EXPECT_FALSE(spec.shadow);
  EXPECT_TRUE(spec.accept_first_mouse);
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(window.focused);
  EXPECT_EQ(screens().panels(), std::vector<std::string>{"island"});
}

TEST_F(IslandTest, SetupWithTheMarkerOpensNoIslandButStillWatchesTheScreens) {
  write_data("island-off", "");
  setup_island();
  EXPECT_FALSE(has_island());
  // The observer is needed even now, since the island can be switched on later without another
  // setup.
  EXPECT_EQ(screens().observer_count(), 1u);
  EXPECT_EQ(stored_size(), (shell::Size{0, 0}));
}

TEST_F(IslandTest, SetupKeepsAnIslandStateAlreadyManaged) {
  // State put in place before setup wins: the size stays 10 by 20 and is not reset to zero.
  app().manage(std::make_shared<brivet::Island>(10, 20));
  setup_island();
  EXPECT_EQ(stored_size(), (shell::Size{10, 20}));
}

TEST_F(IslandTest, OpeningTwiceChangesNothing) {
  setup_island();
  ASSERT_TRUE(call("island_layout", {{"width", 200}, {"height", 40}}).ok);
  auto before = screens().operations();
  // A second open reports success but creates no window and touches no panel, so callers need not
  // check first whether the island is there.
  EXPECT_TRUE(on_loop([&] { return brivet::open_island(app()).ok(); }));
  EXPECT_EQ(app().inspect([](auto& r) { return r.created; }), std::vector<std::string>{"island"});
  EXPECT_EQ(screens().operations(), before);
}

TEST_F(IslandTest, TheIslandPageIsOnTheBaseAddressOriginWhateverItsPath) {
  // Only the scheme, host and port survive; the path, query and fragment of the base address are
  // dropped before the island's own path is added.
  set_base("http://localhost:8787/app/sub?x=1#top");
  EXPECT_TRUE(on_loop([&] { return brivet::open_island(app()).ok(); }));
  EXPECT_EQ(island().url.href(), "http://localhost:8787/desktop/island");
}

// The scheme, host and port must all match the base address. Port 443 is the default for https, so
// naming it changes nothing, while port 9000 against 8787 is refused. The about, data and blob
// addresses in the table load in place.
TEST_F(IslandTest, NavigationStaysOnTheServiceAndTheRestGoesToTheBrowser) {
  struct Case {
    const char* base;
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://app.brivet.example/", "https://app.brivet.example/desktop/island?x=1", true},
      {"https://app.brivet.example/", "https://app.brivet.example:443/x", true},
      {"https://app.brivet.example/", "about:blank", true},
      {"https://app.brivet.example/", "data:text/html,hi", true},
      {"https://app.brivet.example/", "blob:https://app.brivet.example/9f0c", true},
      {"https://app.brivet.example/", "http://app.brivet.example/x", false},
      // The main window's preview hosts are not the island's.
      {"https://app.brivet.example/", "https://p-1.preview.brivet.example/", false},
      {"https://app.brivet.example/", "file:///etc/hosts", false},
      {"https://app.brivet.example/", "mailto:someone@example.com", false},
      {"http://localhost:8787/", "http://localhost:9000/", false},
  };
  for (const auto& c : cases) {
    set_base(c.base);
    // The list of opened addresses grows over the whole table, so each case compares with the
    // count taken just before it.
    auto before = app().inspect([](auto& r) { return r.opened_in_browser.size(); });
    // The policy does more than answer: on a refusal it also hands the address to the browser, so
    // it should be asked once per navigation.
    bool allowed = on_loop([&] { return brivet::island_navigation_policy(app(), url(c.target)); });
    EXPECT_EQ(allowed, c.allowed) << c.target;
    auto opened = app().inspect([](auto& r) { return r.opened_in_browser; });
    // A refused local file is opened nowhere; every other refused address goes to the browser.
    if (c.allowed || url(c.target).scheme() == "file") {
      EXPECT_EQ(opened.size(), before) << c.target;
    } else {
      ASSERT_EQ(opened.size(), before + 1) << c.target;
      EXPECT_EQ(opened.back(), url(c.target).href());
    }
  }
}

TEST_F(IslandTest, TheIslandPageGetsNoDeviceEvenOnTheServicesOrigin) {
  setup_island();
  // Confirms that the page is on the service's own origin, so the denials below cannot be put down
  // to a foreign address.
  ASSERT_EQ(island().url.href(), "https://app.brivet.example/desktop/island");
  // All four combinations of the two flags are tried, and even a request with neither set is
  // denied.
  for (auto request : {shell::MediaRequest{true, false}, shell::MediaRequest{false, true},
                       shell::MediaRequest{true, true}, shell::MediaRequest{false, false}}) {
    EXPECT_EQ(app().page_media_request("island", request), shell::PermissionAnswer::Deny);
  }
}

TEST_F(IslandTest, ThePanelConversionNeedsTheWindow) {
  on_loop([&] {
    // Setup has not run, so no window has this name, and the conversion must leave without
    // recording an operation.
    brivet::make_island_panel(app(), "island");
    return true;
  });
  EXPECT_TRUE(screens().operations().empty());
}

}  // namespace
