/*
 * Checks which addresses the main window may open, where refused ones go, how the window is
 * created or brought back, and who may use the microphone. A test sets the base address first,
 * since the decisions compare against it, then calls the code through on_loop and reads the
 * outcome from the app's recorded state with inspect. That state holds the windows, their scripts
 * and loads, and the addresses handed to the browser. The preview host rule is also tested
 * directly, without an app.
 */
#include <gtest/gtest.h>

#include "service/main_window.h"
#include "support/lib_fixture.h"

namespace {

using shell::DeviceKind;
using shell::PermissionAnswer;
using testing_support::LibTest;

// The base address is https on app.D, D a domain of two labels.
class NavigationPolicyTest : public LibTest {
 protected:
  void SetUp() override { set_base("https://app.brivet.example/"); }
  // The address is captured by reference, which works because on_loop returns the policy's answer
  // and so has finished with it before this function ends.
  bool decide(const std::string& target) {
    auto parsed = url(target);
    return on_loop([&] { return brivet::main_navigation_policy(app(), parsed); });
  }
  std::vector<std::string> opened() {
    return app().inspect([](auto& r) { return r.opened_in_browser; });
  }
};

// An address passes when scheme, host and port equal the base's, or when it is a preview host.
// That needs a first label starting with "p-" or "d-", a second one that is "preview" or starts
// with "preview-", and then brivet.example or app.brivet.example. The about, data and blob
// addresses here pass without either.
TEST_F(NavigationPolicyTest, DecidesByOriginSchemeAndPreviewHost) {
  // Port 443 is what https means without a port, so it equals the base, while 8443 does not. "p-"
  // passes with nothing after the dash but "p" fails; "preview-" passes but "previewer" fails.
  // "evilbrivet.example" shows that the domain must match from a dot, not merely as the end of the
  // text.
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://app.brivet.example/threads/1", true},
      {"https://app.brivet.example:443/x", true},
      {"http://app.brivet.example/threads/1", false},
      {"https://p-1.preview.brivet.example/", true},
      {"https://p-1.preview.brivet.example:8443/", false},
      {"https://x-1.preview.brivet.example/", false},
      {"https://p.preview.brivet.example/", false},
      {"https://p-.preview.brivet.example/", true},
      {"https://d-9.preview-eu.brivet.example/", true},
      {"https://d-9.previewer.brivet.example/", false},
      {"https://d-9.preview-.brivet.example/", true},
      {"https://d-9.preview.app.brivet.example/", true},
      {"https://d-9.preview.other.example/", false},
      {"https://d-9.preview.evilbrivet.example/", false},
      {"https://preview.brivet.example/", false},
      {"https://p-42.staging.brivet.example/", false},
      {"http://p-1.preview.brivet.example/", false},
      {"about:blank", true},
      {"data:text/html,hi", true},
      {"blob:https://app.brivet.example/7d3c", true},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.target), c.allowed) << c.target;
}

TEST_F(NavigationPolicyTest, RefusedAddressesGoToTheBrowser) {
  EXPECT_FALSE(decide("http://app.brivet.example/threads/1"));
  EXPECT_TRUE(decide("about:blank"));
  EXPECT_TRUE(decide("https://app.brivet.example/"));
  // The two allowed addresses must not show up here: an address is either loaded in the window or
  // handed out, not both.
  EXPECT_EQ(opened(), std::vector<std::string>{"http://app.brivet.example/threads/1"});
}

// The opener runs whatever the desktop associates with an address: only web pages and mail
// links are handed to it; a local file or another program's scheme is refused and opens nothing.
TEST_F(NavigationPolicyTest, OnlyWebAddressesAreHandedToTheBrowser) {
  for (const char* target : {"file:///home/user/Downloads/run.desktop", "smb://server/share",
                             "ssh://host/", "brivet-x://app.brivet.example/", "javascript:1"}) {
    EXPECT_FALSE(decide(target)) << target;
  }
  EXPECT_TRUE(opened().empty());
  // Refused and handed out are separate answers: these two are refused for the window just like
  // the five above, but do reach the browser.
  EXPECT_FALSE(decide("https://docs.example/guide"));
  EXPECT_FALSE(decide("mailto:someone@example.com"));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://docs.example/guide",
                                                "mailto:someone@example.com"}));
}

// Scheme and host are the same; the port alone, 8788 against 8787, makes it a foreign address that
// goes to the browser.
TEST_F(LibTest, LocalhostOnAnotherPortIsAnotherSite) {
  set_base("http://localhost:8787/");
  auto target = url("http://localhost:8788/");
  EXPECT_FALSE(on_loop([&] { return brivet::main_navigation_policy(app(), target); }));
  EXPECT_EQ(app().inspect([](auto& r) { return r.opened_in_browser.size(); }), 1u);
}

// An explicit 443 equals the unstated port of https. The brivet-x scheme has no known default, so
// no port equals no port, but port 1 on one side alone does not match.
TEST(PreviewHost, PortsCountEqualOnlyWhenBothSidesAgree) {
  auto base = *base::Url::parse("https://app.brivet.example/");
  EXPECT_TRUE(brivet::is_preview_host(*base::Url::parse("https://p-1.preview.brivet.example:443/"), base));
  auto custom = *base::Url::parse("brivet-x://app.brivet.example/");
  EXPECT_TRUE(brivet::is_preview_host(*base::Url::parse("brivet-x://p-1.preview.brivet.example/"), custom));
  EXPECT_FALSE(brivet::is_preview_host(*base::Url::parse("brivet-x://p-1.preview.brivet.example:1/"), custom));
}

// The path is joined to the base with its query and fragment kept. Window and web view get the
// same dark background.
TEST_F(LibTest, ShowMainCreatesTheWindowAtThePath) {
  set_base("https://app.brivet.example/");
  EXPECT_TRUE(on_loop([&] { return brivet::show_main(app(), "/threads/7?tab=a#x").ok(); }));
  auto window = app().inspect([](auto& r) { return r.windows.at("main"); });
  EXPECT_EQ(window.url.href(), "https://app.brivet.example/threads/7?tab=a#x");
  EXPECT_EQ(window.spec.title, "Brivet");
  EXPECT_EQ(window.spec.inner_size, (shell::Size{1320, 860}));
  EXPECT_EQ(window.spec.min_inner_size, (shell::Size{900, 600}));
  EXPECT_EQ(window.theme, shell::Theme::Dark);
  EXPECT_EQ(window.background, (shell::Rgba{25, 25, 25, 255}));
  EXPECT_EQ(window.webview_background, (shell::Rgba{25, 25, 25, 255}));
  EXPECT_TRUE(window.visible);
}

TEST_F(LibTest, ShowMainOnAnExistingWindowNavigatesOnlyForAPath) {
  set_base("https://app.brivet.example/");
  // Creates the window, which accounts for the single load counted below; hiding it then gives the
  // next call something to undo.
  on_loop([&] { return brivet::show_main(app(), "/").ok(); });
  on_loop([&] { return app().hide("main").ok(); });

  // For "/" an existing window is shown and focused but neither loaded nor scripted, so the user's
  // current page stays as it is.
  EXPECT_TRUE(on_loop([&] { return brivet::show_main(app(), "/").ok(); }));
  auto window = app().inspect([](auto& r) { return r.windows.at("main"); });
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  EXPECT_TRUE(window.scripts.empty());
  EXPECT_EQ(window.loads.size(), 1u);

  EXPECT_TRUE(on_loop([&] { return brivet::show_main(app(), "/threads/\"7\"").ok(); }));
  // The earlier value is a copy taken before this call, so the window has to be read again.
  window = app().inspect([](auto& r) { return r.windows.at("main"); });
  ASSERT_EQ(window.scripts.size(), 1u);
  // The path is written as a quoted string with its own quotes escaped; otherwise the first one
  // would end the string and the rest would run as script.
  EXPECT_EQ(window.scripts[0], R"(window.location.assign("/threads/\"7\""))");
}

// Just one request is granted: the microphone alone, from a page of the base address. Adding the
// camera denies the request as a whole, and asking for nothing is denied too.
TEST_F(LibTest, MicrophoneOnlyForTheServicesOwnPage) {
  set_base("https://app.brivet.example/");
  on_loop([&] { return brivet::show_main(app(), "/").ok(); });
  auto ask = [&](shell::MediaRequest request) { return app().page_media_request("main", request); };
  EXPECT_EQ(ask({.microphone = true}), PermissionAnswer::Grant);
  EXPECT_EQ(ask({.camera = true}), PermissionAnswer::Deny);
  EXPECT_EQ(ask({.microphone = true, .camera = true}), PermissionAnswer::Deny);
  EXPECT_EQ(ask({}), PermissionAnswer::Deny);

  // A preview page may be opened in the window, yet gets no microphone: the answer follows the
  // page now shown, and being allowed to navigate is not enough.
  EXPECT_TRUE(app().page_navigate("main", url("https://p-1.preview.brivet.example/")));
  EXPECT_EQ(ask({.microphone = true}), PermissionAnswer::Deny);
}

// No window was created, so there is no address to judge by, and the answer is a denial.
TEST_F(LibTest, PermissionPolicyDeniesAWindowItCannotRead) {
  set_base("https://app.brivet.example/");
  EXPECT_EQ(on_loop([&] {
              return brivet::main_permission_policy(app(), "main", DeviceKind::Microphone);
            }),
            PermissionAnswer::Deny);
}

}  // namespace
