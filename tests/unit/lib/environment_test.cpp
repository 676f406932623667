/*
 * Exercises the choice of environment from stored text to visible effect: parsing the port,
 * mapping names to addresses, listing and switching environments, and granting or revoking access.
 * The fixture's data files and base address are the shared state: a test writes them, runs a
 * command through on_loop, then reads back the files, the base address or the recorded windows.
 * Access gates the rest, so tests that expect a switch call grant_access first. The last tests
 * drive the local-port dialog with a prepared answer.
 */
#include <gtest/gtest.h>

#include "lib/environment.h"
#include "service/environment.h"
#include "service/main_window.h"
#include "support/app_runner.h"
#include "support/lib_fixture.h"

namespace {

using brivet::environment_items;
using brivet::parse_local_port;
using brivet::set_environment;
using brivet::set_environment_access;
using testing_support::LibTest;

// Surrounding whitespace and one leading plus are accepted, but inner spaces and trailing letters
// are not. The large values guard against narrowing to 16 bits before the range check: 70000 would
// wrap to 4464, which looks like a good port.
TEST(ParseLocalPort, AcceptsTrimmedDecimalPortsFrom1024) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {" +3000\n", 3000}, {"1024", 1024},    {"65535", 65535},  {"8787", 8787},
      {"1023", {}},       {"-1", {}},        {"70000", {}},     {"3000x", {}},
      {"", {}},           {"+", {}},         {"++3000", {}},    {"30 00", {}},
      {"65536", {}},      {"99999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_local_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(EnvironmentLabel, LocalShowsItsPort) {
  EXPECT_EQ(brivet::environment_label("local", "Local", 8787), "Local (localhost:8787)");
  EXPECT_EQ(brivet::environment_label("staging", "Staging", 8787), "Staging");
}

// The port matters to the local address alone. Names are matched exactly, and one that is not
// known, such as \"Local\" with a capital, falls back to production instead of failing.
TEST(EnvironmentAddress, NamesMapToTheirAddresses) {
  EXPECT_EQ(brivet::environment_address("local", 5173).href(), "http://localhost:5173/");
  EXPECT_EQ(brivet::environment_address("staging", 1).href(), "https://staging.brivet.example/");
  EXPECT_EQ(brivet::environment_address("production", 1).href(), "https://app.brivet.example/");
  EXPECT_EQ(brivet::environment_address("Local", 1).href(), "https://app.brivet.example/");
}

// The file's text is trimmed but its case is kept, so \"  local \" is found and \"Staging\" falls
// back to production. Before access is granted even a valid stored name has no effect.
TEST_F(LibTest, StoredEnvironmentNeedsAccessAndAnExactName) {
  write_data("environment", "staging\n");
  EXPECT_EQ(brivet::stored_environment(app()), "production");
  grant_access();
  EXPECT_EQ(brivet::stored_environment(app()), "staging");
  write_data("environment", "Staging");
  EXPECT_EQ(brivet::stored_environment(app()), "production");
  write_data("environment", "  local ");
  EXPECT_EQ(brivet::stored_environment(app()), "local");
}

TEST_F(LibTest, LocalPortFallsBackTo8787) {
  EXPECT_EQ(brivet::local_port(app()), 8787);
  write_data("local-port", " +3000\n");
  EXPECT_EQ(brivet::local_port(app()), 3000);
  // Port 80 is a number but lies below 1024, so it is treated like a missing file and gives the
  // default.
  write_data("local-port", "80");
  EXPECT_EQ(brivet::local_port(app()), 8787);
}

TEST_F(LibTest, EnvironmentCommandListsNothingWithoutAccess) {
  set_base("https://app.brivet.example/");
  EXPECT_EQ(on_loop([&] { return environment_items(app()).dump(); }), "[]");
}

TEST_F(LibTest, EnvironmentCommandListsTheThreeInOrder) {
  grant_access();
  set_base("https://app.brivet.example/");
  const std::string expected =
      R"j([{"id":"production","name":"Production","current":true},)j"
      R"j({"id":"staging","name":"Staging","current":false},)j"
      R"j({"id":"local","name":"Local (localhost:8787)","current":false}])j";
  EXPECT_EQ(on_loop([&] { return environment_items(app()).dump(); }), expected);
}

// Being current is decided by comparing the base address with the address built from the stored
// port. With 9000 stored, a base on 8787 matches nothing, while a further path such as /anything
// does not prevent a match.
TEST_F(LibTest, LocalIsCurrentOnlyOnTheStoredPort) {
  grant_access();
  write_data("local-port", "9000");
  set_base("http://localhost:8787/");
  auto items = on_loop([&] { return environment_items(app()); });
  EXPECT_FALSE(items[2]["current"].get<bool>());
  set_base("http://localhost:9000/anything");
  items = on_loop([&] { return environment_items(app()); });
  EXPECT_TRUE(items[2]["current"].get<bool>());
  EXPECT_EQ(items[2]["name"], "Local (localhost:9000)");
}

TEST_F(LibTest, SetEnvironmentRefusals) {
  set_base("https://app.brivet.example/");
  // Access is checked before the name: \"Production\" is no valid id, yet without access the
  // answer is the refusal about the account.
  for (const char* id : {"staging", "port", "Production"}) {
    auto result = on_loop([&] { return set_environment(app(), id); });
    EXPECT_EQ(result.error(), "This account cannot switch environments.") << id;
  }
  grant_access();
  for (const char* id : {"Production", "", "staging "}) {
    auto result = on_loop([&] { return set_environment(app(), id); });
    EXPECT_EQ(result.error(), "That is not one of Brivet's environments.") << id;
  }
  // A refused call must leave no trace, since a name written here would be picked up as the stored
  // choice at the next start.
  EXPECT_FALSE(read_data("environment"));
}

TEST_F(LibTest, SwitchingStoresTheNameAndMovesTheMainWindow) {
  grant_access();
  set_base("https://app.brivet.example/");
  // The main window has to exist before the switch, so that the test can see it being moved to the
  // new address and not merely created there.
  on_loop([&] { return brivet::show_main(app(), "/").ok(); });
  EXPECT_TRUE(on_loop([&] { return set_environment(app(), "staging").ok(); }));

  EXPECT_EQ(read_data("environment"), "staging");
  EXPECT_EQ(base(), "https://staging.brivet.example/");
  auto window_url = app().inspect([](auto& r) { return r.windows.at("main").url.href(); });
  EXPECT_EQ(window_url, "https://staging.brivet.example/");
  auto items = on_loop([&] { return environment_items(app()); });
  EXPECT_TRUE(items[1]["current"].get<bool>());
  EXPECT_FALSE(items[0]["current"].get<bool>());
  // The policy already allows the new origin, so nothing went to the browser.
  EXPECT_TRUE(app().inspect([](auto& r) { return r.opened_in_browser.empty(); }));
}

// The base address is already production's, so revoking removes only the access marker. The
// environment file was never written and must not appear as a side effect.
TEST_F(LibTest, RevokingAccessOnProductionSwitchesNothing) {
  grant_access();
  set_base("https://app.brivet.example/");
  on_loop([&] { set_environment_access(app(), false); });
  EXPECT_FALSE(read_data("environment-access"));
  EXPECT_FALSE(read_data("environment"));
  EXPECT_EQ(base(), "https://app.brivet.example/");
}

TEST_F(LibTest, RevokingAccessElsewhereSwitchesToProduction) {
  grant_access();
  write_data("environment", "staging");
  // As with BRIVET_URL at an address of no environment.
  set_base("http://localhost:9000/");
  on_loop([&] { set_environment_access(app(), false); });
  EXPECT_EQ(base(), "https://app.brivet.example/");
  // The old choice is overwritten and not just ignored: had \"staging\" stayed in the file, a
  // later grant would bring it back into force.
  EXPECT_EQ(read_data("environment"), "production");
}

// A choice stored without access is ignored but not erased, so the same file takes effect once the
// marker exists. A marker that is already there is left as it is, whatever text it holds.
TEST_F(LibTest, GrantingAccessWritesTheMarkerAndKeepsTheStoredChoice) {
  write_data("environment", "staging");
  set_base("https://app.brivet.example/");
  EXPECT_EQ(brivet::stored_environment(app()), "production");
  on_loop([&] { set_environment_access(app(), true); });
  EXPECT_EQ(read_data("environment-access"), "apps.admin");
  EXPECT_EQ(brivet::stored_environment(app()), "staging");
  // Granting what is already granted changes nothing.
  write_data("environment-access", "kept");
  on_loop([&] { set_environment_access(app(), true); });
  EXPECT_EQ(read_data("environment-access"), "kept");
}

// Only the slash at the end of the base is dropped, so that joining does not produce two; a path
// inside the base, such as /base, is kept.
TEST_F(LibTest, ServiceUrlTrimsTrailingSlashes) {
  set_base("http://localhost:8787/");
  EXPECT_EQ(brivet::service_url(app(), "/api/moves"), "http://localhost:8787/api/moves");
  set_base("https://host.example/base/");
  EXPECT_EQ(brivet::service_url(app(), "/api/moves"), "https://host.example/base/api/moves");
}

TEST(WithTicket, AddsTheHeaderOrMarksTheRequestFailed) {
  base::HttpRequest request;
  brivet::with_ticket(request, "t-1");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].first, "x-brivet-ticket");
  EXPECT_EQ(request.headers[0].second, "t-1");
  EXPECT_FALSE(request.build_error);

  // A line break in a header value could end the header early, so control characters mark the
  // request as failed and no header is added. Tab is the exception that header values allow.
  for (std::string bad : {std::string("a\nb"), std::string("a\x7f"), std::string("a\rb")}) {
    base::HttpRequest failed;
    brivet::with_ticket(failed, bad);
    EXPECT_TRUE(failed.build_error);
    EXPECT_TRUE(failed.headers.empty());
  }
  base::HttpRequest tab;
  brivet::with_ticket(tab, "a\tb");
  EXPECT_FALSE(tab.build_error);
}

class PortPromptTest : public LibTest {
 protected:
  // Sets up access and the production address on each call, so a test can run several answers in a
  // loop from the same start. An empty optional stands for a cancelled dialog.
  void prompt_with(std::optional<std::string> answer) {
    grant_access();
    set_base("https://app.brivet.example/");
    app().set_port_dialog_answer(std::move(answer));
    // The prompt thread hands the switch to the main thread; wait for both.
    brivet::run_port_prompt(app(), brivet::local_port(app()));
    // The empty call returns only after the main thread has run it, which is the second of the two
    // waits; without it the checks could read the state before the switch.
    on_loop([] {});
  }
};

// The newline shows that the answer is parsed first and the number is stored, not the raw text.
TEST_F(PortPromptTest, AGoodAnswerSwitchesToLocal) {
  prompt_with("5173\n");
  EXPECT_EQ(read_data("local-port"), "5173");
  EXPECT_EQ(base(), "http://localhost:5173/");
  EXPECT_EQ(read_data("environment"), "local");
}

TEST_F(PortPromptTest, ABadOrCancelledAnswerChangesNothing) {
  for (std::optional<std::string> answer : {std::optional<std::string>("80"),
                                            std::optional<std::string>("x"),
                                            std::optional<std::string>()}) {
    prompt_with(answer);
    EXPECT_FALSE(read_data("local-port"));
    EXPECT_EQ(base(), "https://app.brivet.example/");
  }
}

TEST_F(PortPromptTest, TheDialogOffersTheCurrentPort) {
  write_data("local-port", "9001");
  grant_access();
  set_base("https://app.brivet.example/");
  // \"port\" is accepted as an id but names no environment: the call succeeds at once and the
  // dialog opens later, hence the polling below.
  EXPECT_TRUE(on_loop([&] { return set_environment(app(), "port").ok(); }));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return app().inspect([](auto& r) { return r.port_dialogs.size(); }) == 1; }));
  EXPECT_EQ(app().inspect([](auto& r) { return r.port_dialogs[0]; }), 9001);
}

}  // namespace
