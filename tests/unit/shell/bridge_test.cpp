// The page bridge through the in-memory shell: the checks before a call runs (key, origin,
// permissions), routing and its not-found texts, the event commands and listener bookkeeping.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/acl.h"
#include "shell/bridge.h"
#include "shell/memory/memory_app.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::memory::MemoryApp;

// The first address is admitted by the localhost entry of the test table and the second by its
// packaged entry. The port is arbitrary, as the pattern takes any.
constexpr const char* kPage = "http://localhost:8787/threads/1";
constexpr const char* kPacked = "brivet://localhost/index.html";

// A table like the product's in shape: every listed name from the main and island windows, from
// packaged content or from http://localhost on any port.
shell::PermissionTable test_table() {
  std::vector<shell::EntrySpec> entries = {
      {{"island", "main"}, {}, std::nullopt},
      {{"island", "main"}, {}, std::string("http://localhost:*/*")},
  };
  shell::CommandEntrySpecs allowed;
  // Some names are granted although nothing handles them, such as "unhandled_name" and
  // "plugin:nope|thing". They have to pass the permission check, or the refusal would hide the
  // not-found texts under test.
  for (const char* name :
       {"environment", "unhandled_name", "bytes_echo", "slow", "plugin:event|listen",
        "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:event|bogus", "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize", "plugin:window|is_fullscreen",
        "plugin:window|set_title", "plugin:nope|thing"}) {
    allowed.push_back({name, entries});
  }
  auto table = shell::make_permission_table(allowed, {}, true);
  EXPECT_TRUE(table.ok());
  return std::move(table).value();
}

// Records each call the command handler receives. Tests read it inside app_.inspect and not
// directly, because the handler fills it on another thread than the test's.
struct Handled {
  std::vector<shell::Call> calls;  // touched on the loop thread only
};

// Runs a MemoryApp with three windows, a recording command handler and the small test table. Tests
// act as pages through call and listen, then look at the app's records through inspect.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : app_(builder(), context()) {
    // "other" is a real window that no table entry names, so a refusal there comes from its label
    // and not from a missing window.
    for (const char* label : {"main", "island", "other"}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = *base::Url::parse(kPage);
      EXPECT_TRUE(app_.create_window(spec).ok());
    }
  }

  shell::Builder builder() {
    shell::Builder b;
    // Returning true means the call was taken, even if its answer comes later; false makes the
    // bridge answer "not found".
    b.command_handler = [this](shell::App&, shell::Call call) {
      // Recorded before any name is examined, so calls that end as "not found" show up in the list
      // too.
      handled_->calls.push_back(call);
      if (call.command == "environment") {
        call.answer.ok(json::array({"production"}));
        return true;
      }
      if (call.command == "bytes_echo") {
        // A JSON payload gives a null pointer here and is answered with 0, so an answer of 3 shows
        // that the bytes arrived as bytes.
        const auto* bytes = std::get_if<shell::Bytes>(&call.args);
        call.answer.ok(json(bytes ? bytes->size() : 0));
        return true;
      }
      if (call.command == "slow") {  // answers later from another thread, like a task command
        // The thread holds its own copy of the answer and nothing else, because the call is gone
        // once the handler returns.
        std::thread([answer = call.answer] {
          std::this_thread::sleep_for(20ms);
          answer.ok_null();
        }).detach();
        return true;
      }
      return false;
    };
    return b;
  }

  // Static because it runs while the fixture's members are still being initialised and needs none
  // of them. Only the permissions differ from the default context.
  static shell::AppContext context() {
    shell::AppContext c = MemoryApp::default_context();
    c.permissions = test_table();
    return c;
  }

  // Sends a call as a page would and waits for its answer. The body is JSON text, so a string
  // comes back with its quotes, for example "\"plugin nope not found\"".
  MemoryApp::PageAnswer call(const std::string& command, json args = json::object(),
                             const std::string& label = "main", const std::string& url = kPage) {
    auto future = app_.page_invoke(label, url, command, std::move(args));
    // A missing answer becomes an ordinary failed result after five seconds, so a test fails
    // instead of hanging. The placeholder is not valid JSON and cannot be mistaken for a real
    // body.
    if (future.wait_for(5s) != std::future_status::ready) return {false, "<no answer>"};
    return future.get();
  }

  // Listens in `label`'s page and answers the listener id.
  std::uint64_t listen(const std::string& label, const std::string& event, std::uint32_t handler,
                       json target = {{"kind", "Any"}}) {
    // The handler number is the page's own callback, chosen by the caller; the id in the answer is
    // chosen by the shell and is what unlisten needs.
    auto [ok, body] = call("plugin:event|listen",
                           {{"event", event}, {"target", target}, {"handler", handler}}, label);
    EXPECT_TRUE(ok) << body;
    // A failure is already recorded above, and its body is an error text that would not parse as a
    // number, so 0 is returned instead.
    return ok ? json::parse(body).get<std::uint64_t>() : 0;
  }

  std::vector<shell::Delivery> deliveries() {
    // The lambda returns by value, so the test works on a copy that later events do not change.
    return app_.inspect([](auto& r) { return r.deliveries; });
  }
  void clear_deliveries() {
    app_.inspect([](auto& r) {
      // Called between steps of a test, so that the next count covers only what the next emit
      // delivers.
      r.deliveries.clear();
      return 0;
    });
  }

  // Must stay declared before app_: members are destroyed in reverse order, so the app, whose
  // handler uses this through the fixture, goes first.
  std::shared_ptr<Handled> handled_ = std::make_shared<Handled>();
  MemoryApp app_;
};

TEST_F(BridgeTest, RoutesToTheCommandHandlerAndAnswersNotFoundTexts) {
  struct Case {
    std::string name;
    bool ok;
    std::string body;
  };
  // For a plugin name the text quotes only the part that was not found: the plugin in "plugin nope
  // not found", the command after the bar in "Command bogus not found". A refusal quotes the whole
  // name as sent.
  const std::vector<Case> cases = {
      {"environment", true, R"(["production"])"},
      {"unhandled_name", false, R"("Command unhandled_name not found")"},
      {"plugin:nope|thing", false, R"("plugin nope not found")"},
      {"plugin:event|bogus", false, R"("Command bogus not found")"},
      {"plugin:window|set_title", false, R"("Command set_title not found")"},
      // Names outside the table never reach a handler, so they are refused, not "not found".
      {"Environment", false, R"("Command Environment not allowed by ACL")"},
      {"environment ", false, R"("Command environment  not allowed by ACL")"},
      {"plugin:window|minimize", false, R"("Command plugin:window|minimize not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    auto [ok, body] = call(c.name);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
  auto names = app_.inspect([this](auto&) {
    std::vector<std::string> out;
    for (const auto& handled : handled_->calls) out.push_back(handled.command);
    return out;
  });
  // Plugin commands are routed elsewhere and refused names stop earlier, so only these two of the
  // eight reach the handler.
  EXPECT_EQ(names, (std::vector<std::string>{"environment", "unhandled_name"}));
}

TEST_F(BridgeTest, TheHandlerGetsTheLabelsArgumentsAndBytes) {
  EXPECT_EQ(call("environment", {{"x", 1}}, "island", kPacked),
            MemoryApp::PageAnswer(true, R"(["production"])"));
  // Sent directly because call() only takes JSON arguments.
  auto future = app_.page_invoke("main", kPage, "bytes_echo", shell::Bytes{1, 2, 3});
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), MemoryApp::PageAnswer(true, "3"));

  // Index 0 is the environment call from the island, made before the bytes one.
  auto first = app_.inspect([this](auto&) { return handled_->calls.at(0); });
  EXPECT_EQ(first.window_label, "island");
  EXPECT_EQ(first.webview_label, "island");
  EXPECT_EQ(std::get<json>(first.args), json({{"x", 1}}));
}

TEST_F(BridgeTest, AnAnswerFromAnotherThreadReachesThePage) {
  // The handler has returned long before the answer is given, so this also shows that returning
  // true without an answer keeps the call open. An answer without a value reaches the page as the
  // text "null".
  EXPECT_EQ(call("slow"), MemoryApp::PageAnswer(true, "null"));
}

TEST_F(BridgeTest, RefusesPagesAndWindowsThatTheTableDoesNotAdmit) {
  struct Case {
    std::string label, url;
  };
  const std::vector<Case> refused = {
      {"main", "http://127.0.0.1:8787/"},           // another host
      {"main", "https://localhost:8787/"},          // another scheme
      {"main", "not a url"},                        // origin cannot be told
      {"other", kPage},                             // a window without the interface
      {"other", kPacked},
  };
  for (const auto& c : refused) {
    // One name goes to the command handler and the other to the event plugin, so the check is
    // shown to come before both routes.
    for (const char* name : {"environment", "plugin:event|listen"}) {
      EXPECT_EQ(call(name, json::object(), c.label, c.url),
                MemoryApp::PageAnswer(false, std::string("\"Command ") + name +
                                                 " not allowed by ACL\""))
          << c.label << " " << c.url << " " << name;
    }
  }
  EXPECT_TRUE(app_.inspect([this](auto&) { return handled_->calls.empty(); }));
  EXPECT_TRUE(call("environment", json::object(), "main", "http://localhost:9/x?y#z").first);
}

TEST_F(BridgeTest, ACallWithoutTheKeyIsNeverAnsweredAndRunsNothing) {
  std::string wrong = app_.invoke_key();
  // Swaps the last digit for a different one, so the key keeps its length and is wrong in a single
  // place.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  std::vector<std::future<MemoryApp::PageAnswer>> futures;
  // Three ways to be wrong: no key, one wrong digit, and the right key without its first
  // character.
  for (const std::string& key : {std::string(), wrong, app_.invoke_key().substr(1)}) {
    futures.push_back(app_.page_invoke("main", kPage, "environment", json::object(), key));
    futures.push_back(
        app_.page_invoke("main", kPage, "Environment", json::object(), key));  // not even refused
  }
  // Silence can only be observed for a limited time, here 100 ms for each call. The counter below
  // confirms that the calls arrived and were dropped.
  for (auto& f : futures) EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);
  // Three keys with two calls each.
  EXPECT_EQ(app_.inspect([](auto& r) { return r.dropped_calls; }), 6);
  EXPECT_TRUE(app_.inspect([this](auto&) { return handled_->calls.empty(); }));
}

// The script-message transport, as the web views read it: the key first, then the same checks in
// the same order as every call, so a refusal comes before arguments that cannot be read.
TEST_F(BridgeTest, ScriptMessagesGoThroughTheSameChecks) {
  // Builds the message text around the fields given in `rest`. An empty key stands for the app's
  // own, which a default argument could not name as conveniently.
  auto post = [&](const std::string& rest, const std::string& url = kPage,
                  std::string key = std::string()) {
    if (key.empty()) key = app_.invoke_key();
    auto future = app_.page_message("main", url, R"({"key":")" + key + R"(",)" + rest + "}");
    if (future.wait_for(5s) != std::future_status::ready)
      return MemoryApp::PageAnswer{false, "<no answer>"};
    return future.get();
  };
  // The payload is JSON text inside a JSON string, so it is parsed a second time after the message
  // itself.
  EXPECT_EQ(post(R"("cmd":"environment","callback":1,"error":2,"payload":"{}")"),
            MemoryApp::PageAnswer(true, R"(["production"])"));
  EXPECT_EQ(post(R"("cmd":"environment","callback":1,"error":2,"payload":"{\"x\":\"\\ud800\"}")",
                 "http://127.0.0.1:8787/"),
            MemoryApp::PageAnswer(false, R"("Command environment not allowed by ACL")"));
  // The same message from an admitted page gets as far as the arguments and fails there.
  EXPECT_EQ(post(R"("cmd":"environment","callback":1,"error":2,"payload":"{\"x\":\"\\ud800\"}")"),
            MemoryApp::PageAnswer(false, R"("the call's arguments are not JSON")"));
  // The name holds a NUL character and must come back whole: cut at the NUL, the refusal would
  // name only "a".
  EXPECT_EQ(post(R"("cmd":"a\u0000b","callback":1,"error":2)"),
            MemoryApp::PageAnswer(false, R"("Command a\u0000b not allowed by ACL")"));

  std::string wrong = app_.invoke_key();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // Sent without post(), which would wait the full five seconds for an answer that does not come.
  auto dropped = app_.page_message(
      "main", kPage, R"({"key":")" + wrong + R"(","cmd":"environment","callback":1,"error":2})");
  EXPECT_EQ(dropped.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(app_.inspect([](auto& r) { return r.dropped_calls; }), 1);
  auto names = app_.inspect([this](auto&) {
    std::vector<std::string> out;
    for (const auto& handled : handled_->calls) out.push_back(handled.command);
    return out;
  });
  // Of the five messages only the first passed every check.
  EXPECT_EQ(names, (std::vector<std::string>{"environment"}));
}

TEST_F(BridgeTest, EventCommandsRefuseBadEventNames) {
  const std::string refusal =
      "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";
  // A space, a dot, letters outside ASCII and script punctuation: "alphanumeric" in the refusal
  // means ASCII only.
  for (const std::string name : {"move progress", "a.b", "ünï", "x;alert(1)"}) {
    // The expected body is the text dumped as JSON, which adds the quotes. Listen and emit must
    // refuse with the same words.
    EXPECT_EQ(call("plugin:event|listen", {{"event", name}, {"handler", 1}}),
              MemoryApp::PageAnswer(false, json(refusal + name).dump()));
    EXPECT_EQ(call("plugin:event|emit", {{"event", name}}),
              MemoryApp::PageAnswer(false, json(refusal + name).dump()));
  }
  // Uses every permitted kind of character at once: both letter cases, a digit and all four signs.
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "Move-1/a:b_c"}, {"handler", 1}}).first);
  // Native code is held to the same rule, but learns of it through the returned result.
  EXPECT_FALSE(app_.emit("bad name", json(1)).ok());
}

TEST_F(BridgeTest, EventCommandArgumentsAreChecked) {
  // Errors from a plugin command name it without the prefix: `listen`, not `plugin:event|listen`.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}}),
            MemoryApp::PageAnswer(
                false,
                R"("invalid args `handler` for command `listen`: command listen missing required key handler")"));
  // A negative number is refused, and on the next line digits in a string are not converted.
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "e"}, {"handler", -1}}).first);
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "e"}, {"handler", "7"}}).first);
  // Callback numbers span the whole 32-bit range, and no further.
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "e"}, {"handler", 4294967295u}}).first);
  // One above 4294967295, the largest u32. It is still an integer, so the text says invalid value
  // and not invalid type.
  EXPECT_EQ(
      call("plugin:event|listen", {{"event", "e"}, {"handler", 4294967296u}}),
      MemoryApp::PageAnswer(
          false,
          R"("invalid args `handler` for command `listen`: invalid value: integer `4294967296`, expected u32")"));
  EXPECT_FALSE(call("plugin:event|emit_to", {{"event", "e"}}).first);  // no target
  // An emit sent as bytes has no event name to read, so it fails.
  auto bytes = app_.page_invoke("main", kPage, "plugin:event|emit", shell::Bytes{1});
  ASSERT_EQ(bytes.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(bytes.get().first);
}

TEST_F(BridgeTest, NativeEventsReachTheListenersOfTheirTarget) {
  auto main_id = listen("main", "move://progress", 11);
  auto island_id = listen("island", "move://progress", 12);
  // Listens for another event, so handler 13 must not appear in any delivery below.
  listen("main", "other://event", 13);
  EXPECT_NE(main_id, island_id);

  ASSERT_TRUE(app_.emit("move://progress", json{{"step", "packing"}}).ok());
  auto all = deliveries();
  // An ASSERT, as the next lines index the list. The main page listened first and is served first.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].webview_label, "main");
  EXPECT_EQ(all[0].handler, 11u);
  EXPECT_EQ(all[0].listener_id, main_id);
  EXPECT_EQ(all[0].payload_json, R"({"step":"packing"})");
  EXPECT_EQ(all[1].webview_label, "island");

  clear_deliveries();
  // Both pages listen with the target Any, so it is the emit's own target that leaves main out.
  ASSERT_TRUE(app_.emit("move://progress", json(1), shell::EventTarget::window("island")).ok());
  all = deliveries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].handler, 12u);

  // Unlisten stops one listener; a page cannot remove another page's listener.
  clear_deliveries();
  // Unlistening an id that belongs to another page is answered like a success, so the answer alone
  // proves nothing. The last emit does: it still reaches the island and no longer reaches main.
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "move://progress"}, {"eventId", island_id}}),
            MemoryApp::PageAnswer(true, "null"));  // from main: not its listener
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "move://progress"}, {"eventId", main_id}}),
            MemoryApp::PageAnswer(true, "null"));
  ASSERT_TRUE(app_.emit("move://progress", json(2)).ok());
  all = deliveries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].webview_label, "island");
}

TEST_F(BridgeTest, PageEmitsGoToAllOrToOneLabel) {
  listen("main", "ping", 21);
  listen("island", "ping", 22);
  listen("island", "ping", 23, "main");  // wants only what is sent to every window or to main

  // Handler 21 misses this because it sits in main's page, and 23 because it listens for "main"
  // although its page is the island's.
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "island"}, {"event", "ping"}, {"payload", 5}}),
            MemoryApp::PageAnswer(true, "null"));
  auto to_island = deliveries();
  ASSERT_EQ(to_island.size(), 1u);
  EXPECT_EQ(to_island[0].handler, 22u);
  EXPECT_EQ(to_island[0].payload_json, "5");

  clear_deliveries();
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"a", "b"}}}}).first);
  std::vector<std::uint32_t> handlers;
  for (const auto& d : deliveries()) handlers.push_back(d.handler);
  // An emit without a target also reaches the listener bound to "main", and the handlers run in
  // the order they were registered.
  EXPECT_EQ(handlers, (std::vector<std::uint32_t>{21, 22, 23}));
}

TEST_F(BridgeTest, AReloadOrNavigationDropsThePagesListeners) {
  listen("main", "e", 1);
  listen("island", "e", 2);
  // A reload forgets the listeners of that page alone; the island's count stays at 1.
  app_.page_reload("main");
  EXPECT_EQ(app_.page_listener_count("main"), 0u);
  EXPECT_EQ(app_.page_listener_count("island"), 1u);
  ASSERT_TRUE(app_.navigate("island", *base::Url::parse("http://localhost:8787/desktop/island")).ok());
  EXPECT_EQ(app_.page_listener_count("island"), 0u);
  // With no listener left the emit still succeeds and simply delivers nothing.
  ASSERT_TRUE(app_.emit("e", json(nullptr)).ok());
  EXPECT_TRUE(deliveries().empty());
}

TEST_F(BridgeTest, WindowCommandsActOnTheCallingWindow) {
  EXPECT_EQ(call("plugin:window|start_dragging", json::object(), "island"),
            MemoryApp::PageAnswer(true, "null"));
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), MemoryApp::PageAnswer(true, "null"));
  EXPECT_EQ(call("plugin:window|is_fullscreen"), MemoryApp::PageAnswer(true, "false"));
  // Sets the recorded window state by hand, so that the next answer must come from the window and
  // cannot be a constant.
  app_.inspect([](auto& r) {
    r.windows.at("main").fullscreen = true;
    return 0;
  });
  EXPECT_EQ(call("plugin:window|is_fullscreen"), MemoryApp::PageAnswer(true, "true"));
  // The drag was asked for by the island and the maximize by main, so each effect is looked up on
  // the window that called.
  auto [drags, maximized] = app_.inspect([](auto& r) {
    return std::pair(r.windows.at("island").drags, r.windows.at("main").maximized);
  });
  EXPECT_EQ(drags, 1);
  EXPECT_TRUE(maximized);
}

TEST(PageInterface, TheScriptCarriesTheKeyAndLabelsAsStringLiterals) {
  std::string key = shell::make_invoke_key();
  // 64 hex digits carry 256 bits. The next checks require lower case and a new key on every call.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, shell::make_invoke_key());

  // The webview label contains a quote, so the script stays valid only if labels are escaped and
  // not pasted in.
  std::string script = shell::page_interface_script(key, "main", "ma\"in");
  EXPECT_NE(script.find("\"" + key + "\""), std::string::npos);
  EXPECT_NE(script.find(R"("ma\"in")"), std::string::npos);
  // A placeholder left in the script would mean that the page never received the real key or
  // label.
  for (const char* placeholder : {"__BRIVET_INVOKE_KEY__", "__BRIVET_WINDOW_LABEL__", "__BRIVET_WEBVIEW_LABEL__"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(script.find("window.__BRIVET__"), std::string::npos);
}

TEST(PageInterface, DeliveryAndAnswerScriptsQuoteWhatThePageReads) {
  // The fields are the webview label, the handler 7, the listener id 3, the event name and the
  // payload. The label only selects the page, so it does not appear in the script.
  std::string delivery = shell::Bridge::delivery_script(
      {{"main", 7, 3, "move://progress", R"({"x":"</script>"})"}});
  // The payload is inserted as a JavaScript value, not as a string. The script returns early on a
  // page that has no interface object.
  EXPECT_EQ(delivery,
            R"((function(){var b=window.__BRIVET__;if(!b)return;b.__run(7,{event:"move://progress",payload:{"x":"</script>"},id:3});})();)");
  // Unlike a delivery, an answer's body is passed as a string literal holding JSON text, so quotes
  // are escaped a second time: \"x\" in the body becomes \\\"x\\\" in the script.
  EXPECT_EQ(shell::Bridge::answer_script(9, R"("it's \"x\"")"),
            R"((function(){var b=window.__BRIVET__;if(b)b.__answer(9,"\"it's \\\"x\\\"\"");})();)");
}

}  // namespace
