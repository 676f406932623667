// The page bridge in the real app under a page that leaves while its calls run, a page whose own
// scripts try to read the invoke key, and frames that send what no page would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::AppProcess;
using testing_support::eventually;
using testing_support::Standin;
using testing_support::TempDir;

// Ends in a slash so a file name can follow it directly, as the keys of home_files need: they are
// paths inside the app's home.
const std::string kData = testing_support::data_folder_in_home() + "/";
// Both the name of the .jsonl file put in the app's home and the sessionId passed to move_session.
// The two must stay the same, or the command has no session to move.
constexpr const char* kSessionId = "5e4d3c2b-1a09-4876-a5b4-c3d2e1f00a1b";

// Builds the body of an async page script. The command goes through json's dump, so quotes or
// backslashes in it arrive as a proper script literal, and the catch turns a refusal into a value
// the test can compare instead of a failed job.
std::string invoke_script(const std::string& command, const json& args = json::object()) {
  return "try { return { ok: true, value: await window.__BRIVET__.invoke(" + json(command).dump() +
         ", " + args.dump() + ") }; } catch (e) { return { ok: false, error: e }; }";
}

// Takes the script's own return value out of the job's result. A page that gave no answer yields a
// text, so a comparison with the expected object fails with a readable message instead of reading
// an empty optional.
json value_of(const std::optional<json>& result) {
  if (!result) return "<the page did not answer>";
  return (*result)["value"];
}

// Counts the hellos the service has recorded so far on one channel. A service that does not answer
// counts as zero, through the empty list.
int count_hellos(const Standin& service, const std::string& channel) {
  int count = 0;
  for (const auto& hello : json::parse(service.get("/control/hellos").value_or("[]"))) {
    count += hello.value("channel", "") == channel;
  }
  return count;
}

// A session in a git repository with a change, that move_session can pack and upload.
struct MovableSession {
  TempDir dir;
  std::string line;

  // Lays out one folder: tmp for the app, a bare origin.git, a seed repository that pushes the
  // first commit, and work, a clone of the origin whose a.txt then gets a second line that is not
  // committed.
  MovableSession() {
    const std::string root = dir.path().string();
    fs::create_directories(dir / "tmp");
    // The steps are joined with &&, so the first one that fails ends the chain and gives the whole
    // command a non-zero status. The author and committer come from the environment, so the commit
    // does not depend on the git settings of the machine.
    std::string setup =
        "cd '" + root +
        "' && export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.invalid "
        "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.invalid && "
        "git init -q --bare -b main origin.git && git init -q -b main seed && cd seed && "
        "echo one > a.txt && git add a.txt && git commit -qm base && "
        "git remote add origin ../origin.git && git push -q origin main && cd .. && "
        "git clone -q origin.git work && cd work && echo two >> a.txt";
    // An ASSERT cannot stand here, because it returns from the function in a way a constructor
    // does not allow. A failed setup is therefore recorded and the test goes on.
    EXPECT_EQ(std::system(setup.c_str()), 0);
    // The session file holds one JSON record per line, hence the newline at the end. Its cwd has
    // to be the clone made above, which ties the session to the repository with the change.
    line = json{{"type", "user"},
                {"cwd", (dir / "work").string()},
                {"message", {{"content", "Move me"}}}}
               .dump() +
           "\n";
  }
};

// One app and one service go through four cases in turn, so the number of uploads adds up from
// case to case and the checks compare totals.
TEST(BridgeUnderAHurriedPage, AMoveWhosePageLeavesUploadsOnce) {
  MovableSession session;
  Standin service;
  // TMPDIR points into the session's own folder, which the constructor has already created when
  // the app starts.
  AppProcess app(
      {.env = {{"BRIVET_URL", service.url("/")}, {"TMPDIR", (session.dir / "tmp").string()}},
       .home_files = {
           {std::string(".claude/projects/-work/") + kSessionId + ".jsonl", session.line}}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  struct Case {
    bool messages;  // the script-message transport instead of the scheme
    int delay_ms;   // how long after the call the page leaves
  };
  // With a delay of 0 the page leaves on its first timer turn after the call was made, with 5 a
  // few milliseconds into it. Both are tried on both transports.
  const Case cases[] = {{false, 0}, {false, 5}, {true, 0}, {true, 5}};
  // The total of uploads due so far. It also numbers the address the page leaves for.
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.messages ? "messages" : "scheme") + ", leaving after " +
                 std::to_string(c.delay_ms) + " ms");
    // The address differs from case to case, left-0 and then left-1 when each move uploads once,
    // so the hello awaited below cannot be one that an earlier case left behind.
    const std::string left = "/threads/left-" + std::to_string(expected);
    // The page goes before it could report, so the job gets no outcome; the next page's hello
    // tells that it has gone.
    (void)service.run_in_page(std::string("const b = window.__BRIVET__;") +
                                  (c.messages ? "b.__forceFallback = true;" : "") +
                                  "b.invoke('move_session', { sessionId: '" + kSessionId +
                                  "', ticket: 't' }).catch(() => {});"
                                  "setTimeout(() => { location.href = '" +
                                  left + "'; }, " + std::to_string(c.delay_ms) +
                                  ");"
                                  "await new Promise(() => {});",
                              "main", 1s);
    ASSERT_TRUE(service.wait_hello("main", 30s, [&](const std::string& url) {
      return url == service.url(left);
    })) << app.stderr_text();
    ++expected;
    // The service's running total over all cases so far. A missing answer reads as 0, which only
    // makes the wait below go on.
    auto count = [&] {
      return std::atoi(service.get("/control/moves/count").value_or("0").c_str());
    };
    // At least, not exactly: if two uploads have already arrived, the wait ends at once and the
    // exact comparison below reports them.
    EXPECT_TRUE(eventually([&] { return count() >= expected; }, 30s)) << count();
    // A second run of the same call would upload a little later: give it the time to show.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count(), expected);
    // Goes on from the real total, so one surplus upload fails its own case only. If the first
    // case ended at 2, the second expects 3.
    expected = count();
  }
  EXPECT_TRUE(app.running());
}

TEST(BridgeUnderAHurriedPage, AnEnvironmentSwitchWithTheIslandShownLoadsEachPageOnce) {
  // Each transport gets new services and a new app, so neither the changed environment nor the
  // hellos of the first round reach the second.
  for (bool messages : {false, true}) {
    SCOPED_TRACE(messages ? "messages" : "scheme");
    Standin first, second;
    // The app starts on the first service. The two files are in its home before it starts: one
    // gives access to the environments, the other the port of the second service, which plays the
    // local one.
    AppProcess app({.env = {{"BRIVET_URL", first.url("/")}},
                    .home_files = {{kData + "environment-access", "apps.admin"},
                                   {kData + "local-port", std::to_string(second.port())}}});
    ASSERT_TRUE(first.wait_hello("main")) << app.stderr_text();
    ASSERT_TRUE(first.wait_hello("island")) << app.stderr_text();
    // Sent from the island's own page, hence the channel at the end. A null value is the answer of
    // a command that has nothing to return.
    EXPECT_EQ(value_of(first.run_in_page(
                  invoke_script("island_layout", {{"width", 300}, {"height", 40}}), "island")),
              json({{"ok", true}, {"value", nullptr}}));
    // The main page switches to the local environment, whose address is the second service;
    // its own window leaves the page while the call is being answered.
    (void)first.run_in_page(
        std::string(messages ? "window.__BRIVET__.__forceFallback = true;" : "") +
            "window.__BRIVET__.invoke('set_environment', { id: 'local' })"
            ".catch(() => {}); await new Promise(() => {});",
        "main", 1s);
    // Both pages have to come back from the second service: the switch moves the island along with
    // the main window.
    ASSERT_TRUE(second.wait_hello("main")) << app.stderr_text();
    ASSERT_TRUE(second.wait_hello("island")) << app.stderr_text();
    // The waits above show that each page loaded at least once. A repeated load would come a
    // little later, so the counts are read only after this pause.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count_hellos(second, "main"), 1);
    EXPECT_EQ(count_hellos(second, "island"), 1);
    EXPECT_TRUE(app.running());
  }
}

// The page's own scripts put accessors and toJSON on the prototypes and replace the globals that
// an interface might use late, then call commands through both transports. Nothing they see may
// hold the key; whatever 64-hex-digit text they saw is tried as the key from a sandboxed frame.
TEST(BridgeUnderAHostilePage, TheInvokeKeyNeverReachesThePagesScripts) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  // The script keeps the built-ins it needs before it replaces them, because its own code runs
  // through the traps too. While busy is set, record ignores what its own work triggers. The
  // setters define an own property on the object, so that an assignment still takes effect
  // although the prototype has an accessor of that name. The undo list is run from its end, so the
  // replacements come off in reverse order before the result is built.
  json outcome = value_of(service.run_in_page(R"(
    const b = window.__BRIVET__;
    const ownKeys = Reflect.ownKeys, getDesc = Object.getOwnPropertyDescriptor;
    const define = Object.defineProperty, realStringify = JSON.stringify;
    const HeadersCtor = Headers, entries = Headers.prototype.entries, apply = Reflect.apply;
    const seen = [];
    // Text of everything reachable from what a trap saw, a few levels deep.
    const text = (value, depth) => {
      if (value === null || value === undefined) return "";
      if (typeof value !== "object" && typeof value !== "function") return String(value);
      if (depth > 3 || value === window || value === document) return "";
      let out = "";
      if (value instanceof HeadersCtor) {
        for (const [k, v] of apply(entries, value, [])) out += k + "=" + v + ";";
      }
      for (const k of ownKeys(value)) {
        const d = getDesc(value, k);
        out += String(k) + ":" + (d && "value" in d ? text(d.value, depth + 1) : "") + ";";
      }
      return out;
    };
    let busy = false;  // the traps' own work goes through trapped paths too
    const record = (...things) => {
      if (busy) return;
      busy = true;
      try { seen[seen.length] = things.map((t) => text(t, 0)).join("|"); } finally { busy = false; }
    };
    const undo = [];
    const replace = (holder, name, make) => {
      const before = getDesc(holder, name);
      define(holder, name, { value: make(before && before.value), writable: true, configurable: true });
      undo.push(() => (before ? define(holder, name, before) : delete holder[name]));
    };

    const names = ["cache", "credentials", "integrity", "keepalive", "mode", "priority",
      "redirect", "referrer", "referrerPolicy", "signal", "window", "duplex", "body", "headers",
      "method", "payload", "bytes", "key", "cmd", "callback", "error", "Brivet-Invoke-Key",
      "Content-Type", "then", "0"];
    for (const holder of [Object.prototype, Array.prototype]) {
      for (const name of names) {
        if (getDesc(holder, name)) continue;
        define(holder, name, { configurable: true,
          get() { record(this); return undefined; },
          set(v) { record(this, v); define(this, name, { value: v, writable: true, enumerable: true, configurable: true }); } });
        undo.push(() => delete holder[name]);
      }
      replace(holder, "toJSON", () => function (k) { record(this, k); return this; });
    }
    const construct = Reflect.construct;
    const wrap = (original) => function (...args) {
      record(this, ...args);
      return new.target ? construct(original, args) : apply(original, this, args);
    };
    replace(window, "Promise", wrap);
    replace(window, "fetch", wrap);
    replace(window, "Map", wrap);
    replace(window, "String", wrap);
    replace(window, "encodeURIComponent", wrap);
    replace(JSON, "stringify", wrap);
    replace(JSON, "parse", wrap);
    replace(Array, "from", wrap);
    replace(Uint8Array, "from", wrap);
    replace(Promise.prototype, "then", wrap);
    for (const name of ["get", "set", "has", "delete"]) replace(Map.prototype, name, wrap);
    replace(Headers.prototype, "get", wrap);
    replace(Response.prototype, "text", wrap);
    replace(Array.prototype, "push", wrap);
    const handler = window.webkit.messageHandlers.ipc;
    const post = handler.postMessage;
    replace(handler, "postMessage", () => wrap(post));
    const handlerProto = Object.getPrototypeOf(handler);
    if (getDesc(handlerProto, "postMessage")) replace(handlerProto, "postMessage", wrap);

    // The traps work: they see what the page itself builds.
    const mine = {};
    mine.payload = "trap-works";

    const answers = [];
    const call = async (name, args) => {
      try { answers.push(await b.invoke(name, args)); } catch (e) { answers.push("failed: " + e); }
    };
    for (const messages of [false, true]) {
      b.__forceFallback = messages;
      await call("environment");
      await call("environment", { nested: { list: [1, 2] } });
      await call("plugin:event|emit", { event: "test://x", payload: [1] });
      await call("plugin:window|is_fullscreen", new Uint8Array([1, 2]));
      await call("Environment");
    }
    b.__forceFallback = false;
    while (undo.length) undo.pop()();

    const all = realStringify(seen);
    return { answers, works: all.includes("trap-works"), seen: seen.length,
             candidates: all.match(/[0-9a-f]{64}/g) || [] };
  )"));
  // Stops here when the page did not answer, since value_of then gives a text that has no members
  // to look up.
  ASSERT_TRUE(outcome.is_object()) << outcome.dump();
  // The control for the next check: the page assigned a payload on an object of its own, and the
  // trap must have recorded it. Without this, traps that saw nothing would pass as a key well
  // kept.
  EXPECT_TRUE(outcome["works"].get<bool>()) << outcome.dump();
  EXPECT_EQ(outcome["candidates"], json::array()) << outcome.dump();
  const json answers = outcome["answers"];
  // The answers lie in one list, five for each transport: 0 to 4 came over the scheme, 5 to 9 over
  // the messages.
  for (int transport = 0; transport < 2; ++transport) {
    const json got(answers.begin() + 5 * transport, answers.begin() + 5 * transport + 5);
    // In the order of the calls: environment twice, the emit, is_fullscreen, and the wrongly
    // capitalized name. They also show that the calls still worked with the traps in place.
    EXPECT_EQ(got, json({json::array(), json::array(), nullptr, false,
                         "failed: Command Environment not allowed by ACL"}))
        << answers.dump();
  }

  // With a key, a sandboxed frame could act as the top page; with what the page saw, it cannot.
  std::string frame =
      "<script>for (const key of KEYS) window.webkit.messageHandlers.ipc.postMessage("
      "JSON.stringify({ key, cmd: 'set_island_enabled', callback: 1, error: 2, "
      "payload: { enabled: false } }));</script>";
  json keys = outcome["candidates"];
  // One more key, so that the frame's loop sends at least one message when the page saw no
  // candidate. With an empty list the checks below would pass without anything having been tried.
  keys.push_back(std::string(64, '0'));
  // The keys are dumped twice: once into the text of an array, then into a script literal that
  // replace puts where KEYS stands. Sandboxed without allow-same-origin, the frame has an opaque
  // origin, and the page waits a second for its messages to be handled.
  EXPECT_EQ(value_of(service.run_in_page(
                "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
                "f.srcdoc = " +
                json(frame).dump() + ".replace('KEYS', " + json(keys.dump()).dump() +
                "); document.body.appendChild(f); await new Promise((r) => setTimeout(r, 1000));"
                "return 'done';")),
            "done");
  // The frame's message asked for the island to be switched off. This looks for a trace of that in
  // the data folder, and the next check asks the app itself through the top page.
  EXPECT_FALSE(fs::exists(app.data_dir() / "island-off"));
  EXPECT_EQ(value_of(service.run_in_page(invoke_script("island_enabled"))),
            json({{"ok", true}, {"value", true}}));
}

// The frame sends two messages: a bare array 250000 levels deep, and a call with that array as its
// payload. It expects no reply, so the proof is that the app still answers the top page
// afterwards.
TEST(BridgeUnderAHostilePage, DeepMessagesFromAFrameLeaveTheAppRunning) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  // The nesting is written as text and joined by hand, so the frame never has to build or
  // serialize so deep an object itself.
  std::string frame =
      "<script>const deep = '['.repeat(250000) + ']'.repeat(250000);"
      "const h = window.webkit.messageHandlers.ipc;"
      "h.postMessage(deep);"
      "h.postMessage('{\"cmd\":\"environment\",\"callback\":1,\"error\":2,\"payload\":' + deep + "
      "'}');"
      "</script>";
  // 'done' tells only that the top page ran its script. The pause gives the frame time to load and
  // its messages time to reach the app.
  EXPECT_EQ(value_of(service.run_in_page(
                "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
                "f.srcdoc = " +
                json(frame).dump() +
                "; document.body.appendChild(f);"
                "await new Promise((r) => setTimeout(r, 1500)); return 'done';")),
            "done");
  EXPECT_EQ(value_of(service.run_in_page(invoke_script("environment"))),
            json({{"ok", true}, {"value", json::array()}}));
  EXPECT_TRUE(app.running());
}

// With the key, the page's own interface carries arguments nested deeper than any command reads:
// refused with an argument error, on both transports.
TEST(BridgeUnderAHostilePage, DeeplyNestedArgumentsAreRefused) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  // The loop wraps 0 in 1000 arrays, well past the limit of 128 named in the refusal. The last
  // call, with plain arguments, shows that the interface still works after two refusals.
  json outcome = value_of(service.run_in_page(R"(
    const b = window.__BRIVET__;
    let deep = 0;
    for (let i = 0; i < 1000; i++) deep = [deep];
    const out = [];
    for (const messages of [false, true]) {
      b.__forceFallback = messages;
      try { out.push(await b.invoke("plugin:event|emit", { event: "test://deep", payload: deep })); }
      catch (e) { out.push(String(e)); }
    }
    b.__forceFallback = false;
    out.push(await b.invoke("environment"));
    return out;
  )"));
  const std::string refusal = "the call's arguments are nested more than 128 levels deep";
  // One refusal for each transport, then the empty list from environment.
  EXPECT_EQ(outcome, json({refusal, refusal, json::array()}));
  EXPECT_TRUE(app.running());
}

// Names travel exactly as sent, a NUL included, on both transports.
TEST(BridgeUnderAHostilePage, NamesAreEchoedExactlyOnBothTransports) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  json outcome = value_of(service.run_in_page(R"(
    const b = window.__BRIVET__;
    const out = [];
    for (const messages of [false, true]) {
      b.__forceFallback = messages;
      for (const name of ["a\u0000b", "a%00b", "a/b?c#d", "é€", ""]) {
        try { await b.invoke(name); out.push("answered"); } catch (e) { out.push(e); }
      }
    }
    b.__forceFallback = false;
    return out;
  )"));
  // Ten refusals in the script's order: the five names over the scheme, then the same five over
  // the messages.
  json expected = json::array();
  for (int transport = 0; transport < 2; ++transport) {
    // The length 3 is given because a string made from the bare literal would end at the NUL and
    // hold only "a".
    for (const std::string& name : {std::string("a\0b", 3), std::string("a%00b"),
                                    std::string("a/b?c#d"), std::string("é€"), std::string()}) {
      expected.push_back("Command " + name + " not allowed by ACL");
    }
  }
  EXPECT_EQ(outcome, expected);
}

}  // namespace
