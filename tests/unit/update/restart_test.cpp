/*
 * Covers the restart into an installed update: which page is remembered, how remembered text is
 * turned into a start path, and the two commands the page calls. The command tests put a version
 * into the shared Ready state, may open a main window at some address, call a command as the page
 * would, then read the count of restarts and the "reopen-at" file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "support/lib_fixture.h"
#include "update/loop.h"
#include "update/reopen.h"
#include "update/restart.h"

namespace {

using testing_support::LibTest;

// Path, query and fragment are kept as written, even a bare "?" or "#". The origin is scheme, host
// and port together: ":443" is the default for https and so the same origin, while ":8443" or
// plain http is another.
TEST(ReopenPath, KeepsOnlyAPageOfTheSameOrigin) {
  struct Case {
    std::optional<const char*> current;
    const char* path;
  } cases[] = {
      {"https://app.brivet.example/threads/42?tab=files#latest", "/threads/42?tab=files#latest"},
      {"https://app.brivet.example:443/threads/1", "/threads/1"},
      {"https://app.brivet.example/", "/"},
      {"https://app.brivet.example/search?", "/search?"},
      {"https://app.brivet.example/a#", "/a#"},
      {"https://app.brivet.example/caf%C3%A9?q=%20", "/caf%C3%A9?q=%20"},
      {"about:blank", "/"},
      {"data:text/html,hi", "/"},
      {"https://other.example/threads/42", "/"},
      {"https://app.brivet.example:8443/threads/42", "/"},
      {"http://app.brivet.example/threads/42", "/"},
      {std::nullopt, "/"},
  };
  auto base = base::Url::parse("https://app.brivet.example/").value();
  for (const auto& c : cases) {
    std::optional<base::Url> current;
    if (c.current) current = base::Url::parse(*c.current).value();
    EXPECT_EQ(update::reopen_path(current, base), c.path) << c.current.value_or("none");
  }
  // The current address equals the base here and still gives "/", as a file address has no origin
  // that could match.
  auto file_base = base::Url::parse("file:///index.html").value();
  EXPECT_EQ(update::reopen_path(file_base, file_base), "/");
}

TEST(StartPath, FormsThatUrlParsingReadsAsAnotherHostStartAtTheTop) {
  // URL parsing takes a backslash for "/" and drops tabs and line breaks, so each of these would
  // otherwise open another host than the service's.
  auto base = base::Url::parse("https://app.brivet.example/").value();
  for (const char* text : {"/\\evil.example/x", "/\t/evil.example/x", "/\n/evil.example", "/\r\n/evil.example",
                           "/\t\\evil.example"}) {
    EXPECT_EQ(update::start_path_from(text), "/") << text;
  }
  // A backslash or tab further in stays part of the path, on the service.
  for (const char* text : {"/threads\\1", "/a/\t/b", "/\tthreads"}) {
    // The text comes back unchanged and join does the tidying: "/\tthreads" becomes "/threads". No
    // second slash follows the first once the tab is dropped, so no host is read from it.
    std::string path = update::start_path_from(text);
    EXPECT_EQ(path, text);
    EXPECT_EQ(base.join(path).value().host(), "app.brivet.example") << text;
  }
}

class Restart : public LibTest {
 protected:
  Restart() {
    set_base("https://app.brivet.example/");
    app().manage(std::make_shared<update::Ready>());
  }
  // The main window's page calls `name`; answers (ok, body) when the command answered before
  // the matcher returned.
  std::optional<std::pair<bool, std::string>> call(const std::string& name) {
    // With a wait of zero, a command counts as answered only if it replies during the call itself.
    auto reply = testing_support::page_call(app(), name, nlohmann::json::object(), "main",
                                            std::chrono::milliseconds::zero());
    if (!reply.answered) return std::nullopt;
    return std::make_pair(reply.ok, reply.body);
  }
  void show_main_at(const std::string& address) {
    shell::WindowSpec spec;
    spec.label = "main";
    spec.url = url(address);
    bool created = on_loop([&] { return app().create_window(spec).ok(); });
    EXPECT_TRUE(created);
  }
  int restarts() { return app().inspect([](auto& r) { return r.restarts; }); }
};

TEST_F(Restart, NothingWaitingAnswersNullAndRefusesToRestart) {
  EXPECT_EQ(call("update_ready"), std::make_pair(true, std::string("null")));
  // Bodies are JSON, so a text carries its own quotes inside the raw string.
  EXPECT_EQ(call("restart_to_update"),
            std::make_pair(false, std::string(R"("No update is waiting.")")));
  EXPECT_EQ(restarts(), 0);
  // A refused restart must leave no file, or a later start could open at a page nobody asked for.
  EXPECT_EQ(read_data("reopen-at"), std::nullopt);
}

TEST_F(Restart, AWaitingUpdateRestartsAtThePageTheUserWasOn) {
  app().state<update::Ready>().set("1.2.0");
  EXPECT_EQ(call("update_ready"), std::make_pair(true, std::string(R"("1.2.0")")));
  show_main_at("https://app.brivet.example/threads/42?tab=files#latest");
  EXPECT_EQ(call("restart_to_update"), std::nullopt);  // the process would have ended
  EXPECT_EQ(restarts(), 1);
  EXPECT_EQ(read_data("reopen-at"), "/threads/42?tab=files#latest");
}

TEST_F(Restart, WithoutAMainWindowTheFileHoldsTheRoot) {
  app().state<update::Ready>().set("1.2.0");
  EXPECT_EQ(call("restart_to_update"), std::nullopt);
  EXPECT_EQ(read_data("reopen-at"), "/");
  EXPECT_EQ(restarts(), 1);
}

TEST_F(Restart, TheFileIsWrittenWholeWithoutALineEnd) {
  // Longer than the new path and ending in a line break, so writing over it without cutting the
  // file would leave a tail behind.
  write_data("reopen-at", "/a/much/longer/path/than/the/new/one\n");
  update::write_reopen_at(app(), "/threads/7");
  EXPECT_EQ(read_data("reopen-at"), "/threads/7");
}

}  // namespace
