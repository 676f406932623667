#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "claude/connect.h"
#include "claude/signin.h"
#include "fake_claude.h"
#include "service/environment.h"
#include "shell/memory/memory_app.h"
#include "support/app_runner.h"
#include "support/page_call.h"
#include "support/temp_dir.h"

namespace claude_test {
namespace {

using nlohmann::json;
using testing_support::ScopedEnv;
using testing_support::Standin;
using testing_support::TempDir;

// Built on the configured prefix, so that the sign-in recognises it as a token in the fake's
// output.
const std::string kToken =
    std::string(base::build::claude_token_prefix) + "Zx9_Yw8-Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0FeDcBa9876543210";

struct Reply {
  bool ok = false;
  std::string body;  // the answer's JSON text as the page receives it
};

TEST(CredentialBody, IsCompactJsonWithTheTokenOnly) {
  EXPECT_EQ(claude::credential_body(kToken).view(), "{\"token\":\"" + kToken + "\"}");
  // Quotes, backslashes and line breaks must survive a round trip, so the body has to be escaped
  // as JSON and not just pasted together.
  EXPECT_EQ(json::parse(claude::credential_body("a\"b\\c\n").view()), json({{"token", "a\"b\\c\n"}}));
}

// The edges are 299, still a success, and 300, the first refusal. On success the body is not
// looked at, even if it holds an error. On refusal an error string is passed on, an empty one
// included; a number, an array, HTML, no body or invalid UTF-8 gives the fixed sentence.
TEST(ConnectReply, SuccessIsAnyTwoHundredAndRefusalsCarryTheServicesError) {
  struct Case {
    long status;
    std::string body;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {200, "", std::nullopt},
      {201, R"({"error":"ignored"})", std::nullopt},
      {204, "not json", std::nullopt},
      {299, "", std::nullopt},
      {300, R"({"error":"Moved elsewhere."})", "Moved elsewhere."},
      {400, R"({"error":""})", ""},
      {401, R"({"error":7})", "Brivet refused the sign-in."},
      {403, R"(["error"])", "Brivet refused the sign-in."},
      {500, "<html>oops</html>", "Brivet refused the sign-in."},
      {500, "", "Brivet refused the sign-in."},
      {502, "{\"error\":\"\xff\"}", "Brivet refused the sign-in."},
  };
  for (const auto& c : cases) {
    auto reply = claude::read_connect_reply(c.status, c.body);
    // Tests whether an error is expected at all, not whether it has text: the 400 case expects a
    // refusal with an empty message.
    if (c.error) {
      ASSERT_FALSE(reply.ok()) << c.status << " " << c.body;
      EXPECT_EQ(reply.error(), *c.error) << c.status << " " << c.body;
    } else {
      EXPECT_TRUE(reply.ok()) << c.status << " " << c.body;
    }
  }
}

class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest()
      : no_proxy_("no_proxy", "127.0.0.1,localhost"),
        claude_env_("BRIVET_FAKE_CLAUDE", (dir_ / "claude.sh").c_str()) {
    // The token is wrapped in bold escape codes, which must not end up in the upload. The "Store
    // this token" line after it is what lets the sign-in finish.
    write_script(dir_ / "claude.sh", "stty -echo\nprintf 'Paste this:\\r\\n\\033[1m" + kToken +
                                         "\\033[0m\\r\\nStore this token safely\\r\\n'\n");
    base_at(standin_.url_127("/"));
    testing_support::open_main_page(app_, standin_.url("/"));
  }

  // Can be called again during a test: the first call registers the state with the app, and later
  // ones replace the address inside it.
  void base_at(const std::string& address) {
    auto url = base::Url::parse(address);
    ASSERT_TRUE(url) << address;
    if (auto state = app_.try_state<brivet::Brivet>()) {
      state->replace(*url);
    } else {
      app_.manage(std::make_shared<brivet::Brivet>(*url));
    }
  }

  // The main window's page calls the command, and waits for its answer.
  Reply connect_with(const json& args) {
    auto reply =
        testing_support::page_call(app_, "claude_connect", args, "main", std::chrono::seconds(30));
    EXPECT_TRUE(reply.answered);
    return Reply{reply.ok, reply.body};
  }
  Reply connect(const std::string& ticket = "ticket-1") { return connect_with(json{{"ticket", ticket}}); }

  json last_upload() { return json::parse(standin_.get("/control/credential/last").value_or("null")); }
  // A failed request gives -1, so it cannot pass for a true count of zero.
  int upload_count() { return std::stoi(standin_.get("/control/credential/count").value_or("-1")); }
  void script_reply(const json& reply) { ASSERT_TRUE(standin_.post("/control/credential/reply", reply.dump())); }

  // The answer carries no trace of the token, and nothing was emitted to the pages.
  void expect_no_token_leaked(const Reply& reply) {
    // Looks for the token without its first 13 characters, so an answer that quotes only the later
    // part is caught as well.
    EXPECT_EQ(reply.body.find(kToken.substr(13)), std::string::npos) << reply.body;
    size_t events = app_.inspect([](auto& records) { return records.events.size(); });
    EXPECT_EQ(events, 0u);
  }

  TempDir dir_;
  ScopedEnv no_proxy_, claude_env_;
  Standin standin_;
  shell::memory::MemoryApp app_{testing_support::product_builder(),
                                testing_support::product_context()};
};

TEST_F(ConnectTest, UploadsTheTokenWithTheTicketAndAnswersOk) {
  // One status comes with a body and one without. The page gets the same answer for both, so the
  // service's body is not passed on.
  for (int status : {201, 204}) {
    script_reply({{"status", status}, {"body", status == 201 ? R"({"id":"c1"})" : ""}});
    Reply reply = connect("page-ticket");
    EXPECT_TRUE(reply.ok) << status;
    EXPECT_EQ(reply.body, R"({"ok":true})");
    expect_no_token_leaked(reply);
  }
  // Two calls give two uploads, so each connect sends the token once. The checks below look at the
  // second.
  EXPECT_EQ(upload_count(), 2);
  json arrived = last_upload();
  EXPECT_EQ(arrived["method"], "PUT");
  EXPECT_EQ(arrived["body"], "{\"token\":\"" + kToken + "\"}");
  EXPECT_EQ(arrived["headers"]["x-brivet-ticket"], "page-ticket");
  EXPECT_EQ(arrived["headers"]["content-type"], "application/json");
  EXPECT_EQ(arrived["headers"]["accept"], "*/*");
}

TEST_F(ConnectTest, ARefusalGivesTheServicesErrorOrItsOwnSentence) {
  struct Case {
    int status;
    std::string body;
    std::string answer;
  } cases[] = {
      {300, R"({"error":"Not here."})", "Not here."},
      {400, R"({"error":""})", ""},
      {409, R"({"error":42})", "Brivet refused the sign-in."},
      {500, "Internal Server Error", "Brivet refused the sign-in."},
      {400, R"({"error":"Not here.","n":1e999})", "Brivet refused the sign-in."},
  };
  // The last case has a readable error beside the number 1e999, which is too large for a double.
  // The JSON parser rejects the whole body, so the fixed sentence is expected.
  for (const auto& c : cases) {
    script_reply({{"status", c.status}, {"body", c.body}});
    Reply reply = connect();
    EXPECT_FALSE(reply.ok) << c.status;
    EXPECT_EQ(reply.body, json(c.answer).dump()) << c.status;
    expect_no_token_leaked(reply);
  }
}

// A reply whose body breaks off is no failure to reach the service: its body counts as null and
// the status decides, even when what arrived would read as an error.
TEST_F(ConnectTest, AReplyCutShortIsDecidedByItsStatus) {
  struct Case {
    int status;
    const char* cut;
    bool ok;
  } cases[] = {
      {500, "length", false}, {500, "chunked", false}, {403, "length", false},
      {201, "length", true},  {200, "chunked", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.cut);
    // The body is the same in each case, so "Not here." in an answer would show that a broken-off
    // body had been read.
    script_reply({{"status", c.status}, {"body", R"({"error":"Not here."})"}, {"cut", c.cut}});
    Reply reply = connect();
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.body, c.ok ? R"({"ok":true})" : json("Brivet refused the sign-in.").dump());
    expect_no_token_leaked(reply);
  }
}

TEST_F(ConnectTest, AServiceOutOfReachOrABadTicketCannotBeSentTo) {
  base_at("http://127.0.0.1:9/");
  Reply closed = connect();
  EXPECT_FALSE(closed.ok);
  // Only the fixed start of the message is compared; the text after it gives the cause.
  EXPECT_EQ(json::parse(closed.body).get<std::string>().rfind("Brivet could not be reached: ", 0), 0u)
      << closed.body;
  expect_no_token_leaked(closed);

  base_at(standin_.url_127("/"));
  // A header value cannot hold a line break. The service is reachable again here, so the upload
  // count of zero shows that the request was refused before it was sent.
  Reply bad = connect("ticket\nX-Other: 1");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, json("Brivet could not be reached: failed to parse header value").dump());
  EXPECT_EQ(upload_count(), 0);
}

TEST_F(ConnectTest, TheBaseAddressIsReadAfterTheSignIn) {
  // The fake waits for a file before printing; the environment changes meanwhile.
  Standin other;
  write_script(dir_ / "claude.sh", "touch '" + (dir_ / "started").string() + "'\n"
                                   "while [ ! -e '" + (dir_ / "go").string() + "' ]; do sleep 0.05; done\n"
                                   "printf '" + kToken + "\\r\\nStore this token\\r\\n'\n");
  base_at("http://127.0.0.1:9/");
  // connect blocks until the fake prints its token, and the fake waits for the "go" file, so the
  // call needs a thread of its own.
  auto answered = std::async(std::launch::async, [&] { return connect(); });
  ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(dir_ / "started"); }));
  base_at(other.url_127("/"));
  testing_support::write_file(dir_ / "go", "");
  Reply reply = answered.get();
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(std::stoi(other.get("/control/credential/count").value_or("-1")), 1);
}

TEST_F(ConnectTest, ArgumentsAndSignInFailuresComeBeforeAnyUpload) {
  // Neither a missing ticket nor a number in its place is accepted, and the first answer has to
  // name the argument.
  Reply missing = connect_with(json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("ticket"), std::string::npos) << missing.body;

  Reply typed = connect_with(json{{"ticket", 5}});
  EXPECT_FALSE(typed.ok);

  // The fake now ends without printing a token. The count of zero below covers all three calls.
  write_script(dir_ / "claude.sh", "exit 0\n");
  Reply unfinished = connect();
  EXPECT_EQ(unfinished.body, json(claude::kNotFinished).dump());
  EXPECT_EQ(upload_count(), 0);
}

}  // namespace
}  // namespace claude_test
