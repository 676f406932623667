// The page bridge in the real app: the stand-in's pages call commands through the injected page
// interface, over the ipc scheme and over the script-message fallback.
#include <gtest/gtest.h>

#include "support/app_runner.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::AppProcess;
using testing_support::Standin;

// A script for the page that calls `command` and returns {ok, value} or {ok: false, error}.
std::string invoke_script(const std::string& command, const json& args = json::object()) {
  // The command and its arguments are dumped as JSON, which the script reads as literals. The
  // catch keeps a refusal inside the returned value, where call finds it.
  return "try { return { ok: true, value: await window.__BRIVET__.invoke(" + json(command).dump() +
         ", " + args.dump() + ") }; } catch (e) { return { ok: false, error: e }; }";
}

class BridgeIntegration : public ::testing::Test {
 protected:
  // The test chooses the address, and with it the origin of the page: url for one the permissions
  // cover, url_127 for the same service under an origin they do not.
  void start(const std::string& base) {
    app_ = std::make_unique<AppProcess>(
        testing_support::AppOptions{.env = {{"BRIVET_URL", base}}, .home_files = {}});
    ASSERT_TRUE(service_.wait_hello("main")) << app_->stderr_text();
  }

  // The page's outcome of calling `command`: {ok, value} or {ok: false, error}.
  json call(const std::string& command, const json& args = json::object()) {
    auto result = service_.run_in_page(invoke_script(command, args));
    // Has the shape of a refusal, so a comparison fails with this text in its message.
    if (!result) return {{"ok", false}, {"error", "<the page did not answer>"}};
    // There are two layers: the job's own result and, in its value, the outcome built by the
    // script. A refused command gives {ok: true, value: {ok: false, error}}, and the inner object
    // is what the test gets.
    return (*result)["value"];
  }

  // For scripts that handle their own errors. An exception that leaves the script makes the job's
  // ok false, which is recorded as a failure here.
  json run(const std::string& script) {
    auto result = service_.run_in_page(script);
    if (!result) return "<the page did not answer>";
    EXPECT_TRUE((*result)["ok"].get<bool>()) << result->dump();
    return (*result)["value"];
  }

  // The name is repeated in the refusal as it was sent, so "Environment" keeps its capital.
  static json refused(const std::string& command) {
    return {{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}};
  }

  // Declared before app_, so it is destroyed after it: the app ends while the service it talks to
  // still exists.
  Standin service_;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(BridgeIntegration, EnvironmentCommandsAnswerThePage) {
  start(service_.url("/"));
  // Without access the command succeeds with an empty list instead of failing. Other tests use the
  // same answer as a sign that access was not granted.
  EXPECT_EQ(call("environment"), json({{"ok", true}, {"value", json::array()}}));
  EXPECT_EQ(call("set_environment_access", {{"allowed", true}}),
            json({{"ok", true}, {"value", nullptr}}));
  // The same call once more, now that access has been allowed: the list has three entries.
  json items = call("environment");
  ASSERT_TRUE(items["ok"].get<bool>()) << items.dump();
  EXPECT_EQ(items["value"].size(), 3u) << items.dump();
  // Ids are compared with their case, so the capital makes this one unknown. The error comes from
  // the command itself, unlike the refusal of the misspelled command name below.
  EXPECT_EQ(call("set_environment", {{"id", "Production"}}),
            json({{"ok", false}, {"error", "That is not one of Brivet's environments."}}));
  EXPECT_EQ(call("Environment"), refused("Environment"));
  // The command is permitted here, so the call gets as far as its arguments, and the error names
  // the missing one.
  EXPECT_EQ(call("set_environment", json::object()),
            json({{"ok", false},
                  {"error",
                   "invalid args `id` for command `set_environment`: command set_environment "
                   "missing required key id"}}));
}

TEST_F(BridgeIntegration, APageOfAnOriginOutsideThePermissionsCanCallNothing) {
  start(service_.url_127("/"));
  // The commands are called without arguments. set_environment would complain about its missing id
  // on a permitted page, so the plain refusal shows that the permission was what stopped it.
  for (const char* command :
       {"environment", "set_environment", "set_environment_access", "notify", "set_badge",
        "set_theme", "open_in_browser", "title_bar_double_click", "claude_sessions",
        "move_session", "claude_status", "claude_connect", "update_ready", "restart_to_update",
        "island_screen", "island_layout", "island_enabled", "set_island_enabled",
        "island_open_thread", "island_open_brivet", "plugin:event|listen",
        "plugin:window|start_dragging"}) {
    EXPECT_EQ(call(command), refused(command)) << command;
  }
  EXPECT_TRUE(app_->running());
}

// The permission check comes before the arguments are read, even arguments that cannot be read
// (a lone surrogate is not UTF-8).
TEST_F(BridgeIntegration, APageOutsideThePermissionsIsRefusedBeforeItsArgumentsAreRead) {
  start(service_.url_127("/"));
  // The lone surrogate is written as an escape and comes into being only in the page. A call that
  // got through would put "answered" in the list.
  json outcome = run(R"(
    const b = window.__BRIVET__;
    const out = [];
    for (const messages of [false, true]) {
      b.__forceFallback = messages;
      try { await b.invoke("environment", { x: "\ud800" }); out.push("answered"); }
      catch (e) { out.push(e); }
    }
    b.__forceFallback = false;
    return out;
  )");
  EXPECT_EQ(outcome, json({"Command environment not allowed by ACL",
                           "Command environment not allowed by ACL"}));
}

TEST_F(BridgeIntegration, PageListenersGetEventsUntilTheyUnlisten) {
  start(service_.url("/"));
  // The first emit goes to every window, the next two to one named window each, and the last comes
  // after unlisten. The pause before unlisten lets the events arrive, and the one after the last
  // emit gives a stray event time to show.
  json got = run(R"(
    const b = window.__BRIVET__;
    const got = [];
    const unlisten = await b.listen("test://ping", (e) => got.push(e));
    await b.emit("test://ping", { n: 1 });
    await b.emitTo("island", "test://ping", { n: 2 });  // another window's
    await b.emitTo("main", "test://ping", { n: 3 });
    await new Promise((r) => setTimeout(r, 300));
    await unlisten();
    await b.emit("test://ping", { n: 4 });
    await new Promise((r) => setTimeout(r, 300));
    return got.map((e) => [e.event, e.payload.n, typeof e.id]);
  )");
  // Numbers 1 and 3 remain: 2 went to the island and 4 came too late. The id is checked only for
  // its type, as its value is not fixed.
  EXPECT_EQ(got, json({{"test://ping", 1, "number"}, {"test://ping", 3, "number"}}));
  // Sent as a plain command, because the name is what is tested: its space is not among the
  // permitted characters. The handler is just a number to complete the arguments.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "no spaces"}, {"handler", 1}}),
            json({{"ok", false},
                  {"error",
                   "only alphanumeric, '-', '/', ':', '_' permitted for event names: no spaces"}}));
}

TEST_F(BridgeIntegration, ANativeEventReachesAPageListenerUntilItUnlistens) {
  start(service_.url("/"));
  // move_session emits "move://progress" (step "packing") before it finds that the session
  // does not exist.
  json got = run(R"(
    const b = window.__BRIVET__;
    const got = [];
    const move = async () => {
      try { return await b.invoke("move_session", { sessionId: "no-such-session", ticket: "t" }); }
      catch (e) { return e; }
    };
    const unlisten = await b.listen("move://progress", (e) => got.push(e.payload));
    const answer = await move();
    await new Promise((r) => setTimeout(r, 500));
    const heard = got.length;
    await unlisten();
    await move();
    await new Promise((r) => setTimeout(r, 500));
    return { answer, heard, got };
  )");
  // An ASSERT, because the lines below read the first event. The count was taken before unlisten,
  // and the second move would have raised it if the listener had still been there.
  ASSERT_EQ(got["heard"], 1) << got.dump();
  EXPECT_EQ(got["got"].size(), 1u) << got.dump();  // nothing after unlisten
  EXPECT_EQ(got["got"][0]["step"], "packing") << got.dump();
  EXPECT_EQ(got["got"][0]["sessionId"], "no-such-session") << got.dump();
  // The session does not exist, so the answer is the error's text. Its wording is left open.
  EXPECT_TRUE(got["answer"].is_string()) << got.dump();
}

TEST_F(BridgeIntegration, ACallWithAWrongKeyRunsNothingAndGetsNoAnswer) {
  start(service_.url("/"));
  // Calls the scheme directly with fetch, past the page interface, which would have added the
  // right key.
  json outcome = run(R"(
    try {
      const response = await fetch("ipc://localhost/set_environment_access", {
        method: "POST",
        body: JSON.stringify({ allowed: true }),
        headers: { "Content-Type": "application/json", "Brivet-Invoke-Key": "0".repeat(64) },
      });
      return "answered " + response.status + " " + (await response.text());
    } catch (e) {
      return "no answer";
    }
  )");
  // The fetch itself must fail. Even an error status would count as an answer and give a text that
  // starts with "answered".
  EXPECT_EQ(outcome, "no answer");
  // Had the call run, access would now be allowed and the list would have entries.
  EXPECT_EQ(call("environment"), json({{"ok", true}, {"value", json::array()}}));
}

TEST_F(BridgeIntegration, FramesOfOtherOriginsCannotCall) {
  start(service_.url("/"));
  // A frame of an opaque origin (a data: address, which the window lets load): no interface,
  // and neither transport accepts a call without the key.
  std::string frame = R"(<script>
    (async () => {
      const out = { id: "frame-probe", ok: true, value: {} };
      out.value.bridge = typeof window.__BRIVET__;
      const bad = "0".repeat(64);
      try {
        const r = await fetch("ipc://localhost/set_environment_access", { method: "POST",
          body: JSON.stringify({ allowed: true }),
          headers: { "Content-Type": "application/json", "Brivet-Invoke-Key": bad } });
        out.value.fetch = "answered " + r.status;
      } catch (e) { out.value.fetch = "no answer"; }
      try {
        window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: "set_environment_access",
          callback: 1, error: 2, key: bad, payload: { allowed: true } }));
      } catch (e) {}
      await fetch(REPORT, { method: "POST", mode: "no-cors", body: JSON.stringify(out) });
    })();
  </script>)";
  // Already a script literal, quotes included. It is dumped once more below, so that replace puts
  // the quoted address between the parentheses of the frame's last fetch.
  std::string report = json(service_.url("/control/result")).dump();
  std::string other_origin = service_.url_127("/");
  // encodeURIComponent comes after the replacement, so that characters such as # or % in the
  // frame's script do not cut or change the data address.
  run("const frame = document.createElement('iframe');"
      "frame.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(" +
      json(frame).dump() + ".replace('REPORT', " + json(report).dump() + "));"
      "document.body.appendChild(frame);"
      "const other = document.createElement('iframe');"
      "other.src = " + json(other_origin).dump() + ";"
      "document.body.appendChild(other);"
      "return 'added';");
  // The frame reports to the service under an id of its own, because the top page cannot read into
  // a frame of another origin.
  auto probe = service_.get("/control/result?id=frame-probe");
  ASSERT_TRUE(probe && !probe->empty());
  json value = json::parse(*probe)["value"];
  EXPECT_EQ(value["bridge"], "undefined");
  EXPECT_EQ(value["fetch"], "no answer");

  // The frame of another host is not even loaded: the window hands it to the browser.
  EXPECT_EQ(app_->wait_opened(1), std::vector<std::string>{other_origin});
  // Covers the frame's posted message too, which brings no outcome the frame could report: if
  // either of its calls had run, this list would not be empty.
  EXPECT_EQ(call("environment"), json({{"ok", true}, {"value", json::array()}}));
  auto hellos = json::parse(service_.get("/control/hellos").value_or("[]"));
  // Only the main page said hello on its channel: the island page has its own.
  for (const auto& hello : hellos) {
    if (hello["channel"] == "main") {
      EXPECT_EQ(hello["url"], service_.url("/")) << hellos.dump();
    }
  }
}

TEST_F(BridgeIntegration, TheMessageFallbackAnswersLikeTheScheme) {
  start(service_.url("/"));
  // The same calls and a listener once more, now with the fallback forced. The transport is read
  // before and after the switch, to prove that the calls between really took the other way.
  json outcome = run(R"(
    const b = window.__BRIVET__;
    await b.invoke("environment");  // by then the page has chosen its transport
    const before = b.__transport;
    b.__forceFallback = true;
    const during = b.__transport;
    const env = await b.invoke("environment");
    let refusal;
    try { await b.invoke("Environment"); } catch (e) { refusal = e; }
    const got = [];
    const unlisten = await b.listen("test://fallback", (e) => got.push(e.payload));
    await b.emit("test://fallback", "hi");
    await new Promise((r) => setTimeout(r, 300));
    await unlisten();
    b.__forceFallback = false;
    return { before, during, env, refusal, got };
  )");
  // {"hi"} is an array of one element here, matching the list of payloads the listener collected.
  EXPECT_EQ(outcome, json({{"before", "scheme"},
                           {"during", "messages"},
                           {"env", json::array()},
                           {"refusal", "Command Environment not allowed by ACL"},
                           {"got", {"hi"}}}));
}

}  // namespace
