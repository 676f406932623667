// The real app moves a session for the service's page: the page calls `move_session`, listens to
// "move://progress", and the stand-in service receives the parts.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppProcess;
using testing_support::Standin;
using testing_support::TempDir;

// The transcript's file name under the home folder and the sessionId the page passes both come
// from this constant, so the app can match one to the other.
constexpr const char* kSessionId = "5e4d3c2b-1a09-4876-a5b4-c3d2e1f00a1b";

// Each call gets a shell of its own, so a `cd` or export lasts for that line only. A failed ASSERT
// in here leaves this helper, not the test that called it.
void sh(const std::string& line) { ASSERT_EQ(std::system(line.c_str()), 0) << line; }

TEST(Move, ThePageMovesASessionAndSeesItsProgress) {
  TempDir dir;
  const std::string root = dir.path().string();
  // TMPDIR points here, so the check at the end of the test sees whatever the app leaves behind.
  fs::create_directories(dir / "tmp");
  // The clone ends up one commit deep with an edit to the tracked a.txt and a new b.txt; these
  // give the move something for its "diff" and "untracked" parts. The identity comes from the
  // environment, so the commit needs no git configuration on the machine.
  sh("cd '" + root + "' && export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.invalid "
     "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.invalid && "
     "git init -q --bare -b main origin.git && git init -q -b main seed && cd seed && "
     "echo one > a.txt && git add a.txt && git commit -qm base && "
     "git remote add origin ../origin.git && git push -q origin main && cd .. && "
     "git clone -q origin.git work && cd work && echo two >> a.txt && echo new > b.txt");
  // One transcript line, newline included, because the session part that arrives is compared with
  // this string byte for byte. Its cwd is what ties the session to the clone.
  std::string line = nlohmann::json{{"type", "user"},
                                    {"cwd", (dir / "work").string()},
                                    {"message", {{"content", "Move me"}}}}
                         .dump() +
                     "\n";

  // Declared before the app and therefore destroyed after it, so the service outlasts the app that
  // talks to it.
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}, {"TMPDIR", (dir / "tmp").string()}},
                  .home_files = {{std::string(".claude/projects/-work/") + kSessionId + ".jsonl",
                                  line}}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  // The listener is in place before the command is sent, or the first event could be missed. A
  // refusal is caught and becomes part of the answer, so the events come back either way. The half
  // second at the end lets events that trail the answer still arrive.
  auto outcome = service.run_in_page(
      "const events = [];"
      "await window.__BRIVET__.listen('move://progress', (e) => events.push(e.payload));"
      "let answer;"
      "try { answer = { ok: true, value: await window.__BRIVET__.invoke('move_session', "
      "{ sessionId: '" + std::string(kSessionId) + "', ticket: 'page-ticket' }) }; }"
      "catch (e) { answer = { ok: false, error: e }; }"
      "await new Promise((r) => setTimeout(r, 500));"
      "return { answer, events };",
      "main", std::chrono::seconds(60));
  ASSERT_TRUE(outcome) << app.stderr_text();
  // This ok only says that the script ran to its end; whether the move succeeded is in
  // value["answer"], since the script catches that error itself.
  ASSERT_TRUE((*outcome)["ok"]) << outcome->dump();
  const auto& value = (*outcome)["value"];
  EXPECT_EQ(value["answer"], nlohmann::json({{"ok", true}, {"value", {{"threadId", "thread-1"}}}}))
      << value.dump();

  const auto& events = value["events"];
  // Packing, a start at zero bytes and a final event are the least a move reports. How many come
  // between is left open. The lines below index into the list, so a shorter one has to stop the
  // test here.
  ASSERT_GE(events.size(), 3u) << events.dump();
  EXPECT_EQ(events[0], nlohmann::json({{"sessionId", kSessionId}, {"step", "packing"}}));
  EXPECT_EQ(events[1]["sent"], 0);
  // The total announced at the start must be the amount sent at the end, so it may not change
  // during the upload.
  std::uint64_t total = events[1]["total"];
  EXPECT_EQ(events.back()["sent"], total);

  // With no answer this parses to a JSON null, on which the lookups below give null and an empty
  // list of parts: the expectations then fail instead of throwing.
  auto arrived = nlohmann::json::parse(service.get("/control/moves/last").value_or("null"));
  EXPECT_EQ(arrived["ticket"], "page-ticket");
  std::vector<std::string> names;
  for (const auto& part : arrived["parts"]) names.push_back(part["name"]);
  // A vector comparison, so the order of the parts counts as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"meta", "diff", "untracked", "session"}));
  EXPECT_EQ(service.get("/control/moves/last/session"), line);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Hostile files in the home folder end nothing and mislead nothing: an app.json and a desktop
// session file with numbers too large, a working folder that holds a NUL after a real
// repository's path, and a reply that breaks off.
TEST(Move, HostileFilesAndACutReplyEndNothingAndMisleadNothing) {
  TempDir dir;
  const std::string root = dir.path().string();
  fs::create_directories(dir / "tmp");
  // 1e999 is valid JSON syntax but lies beyond the range of a double, which ends near 1.8e308, so
  // a parser that wants a finite number rejects the whole file.
  sh("cd '" + root +
     "' && export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.invalid "
     "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.invalid && "
     "git init -q --bare -b main origin.git && git init -q -b main seed && cd seed && "
     "echo one > a.txt && git add a.txt && git commit -qm base && "
     "git remote add origin ../origin.git && git push -q origin main && cd .. && "
     "git clone -q origin.git work && mkdir work/.brivet && "
     "printf '{\"appId\":\"x\",\"n\":1e999}' > work/.brivet/app.json");
  const std::string cut_id = "6e4d3c2b-1a09-4876-a5b4-c3d2e1f00a1b";
  auto transcript = [](const std::string& cwd) {
    return nlohmann::json{{"type", "user"}, {"cwd", cwd}, {"message", {{"content", "Move me"}}}}
               .dump() +
           "\n";
  };
  const std::string work = (dir / "work").string();

  Standin service;
  // The explicit length 10 counts the NUL and the nine characters of "/not/here"; without it the
  // string would end at the NUL and come out empty. The desktop session file points at the first
  // session through cliSessionId, and its -1e400 is out of range like the number in app.json.
  AppProcess app(
      {.env = {{"BRIVET_URL", service.url("/")}, {"TMPDIR", (dir / "tmp").string()}},
       .home_files = {
           {std::string(".claude/projects/-work/") + kSessionId + ".jsonl", transcript(work)},
           {".claude/projects/-work/" + cut_id + ".jsonl",
            transcript(work + std::string("\0/not/here", 10))},
           {"Library/Application Support/Claude/claude-code-sessions/a/b/s.json",
            R"({"sessionId":"d1","cliSessionId":")" + std::string(kSessionId) +
                R"(","title":"Desk","n":-1e400})"},
       }});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  // `args` is pasted in as JavaScript source, so callers write object literals. The result is the
  // page's own ok/value or ok/error object, which keeps a refused command apart from a page that
  // did not answer.
  auto call = [&](const std::string& command, const std::string& args) {
    auto outcome = service.run_in_page(
        "try { return { ok: true, value: await window.__BRIVET__.invoke('" + command + "', " +
            args + ") }; } catch (e) { return { ok: false, error: e }; }",
        "main", std::chrono::seconds(60));
    return outcome && (*outcome)["ok"].get<bool>() ? (*outcome)["value"]
                                                   : nlohmann::json("no answer");
  };

  nlohmann::json listed = call("claude_sessions", "{}");
  ASSERT_TRUE(listed["ok"].is_boolean() && listed["ok"]) << listed.dump() << app.stderr_text();
  // Keyed by id so that the checks do not depend on the order of the list.
  std::map<std::string, nlohmann::json> records;
  for (const auto& record : listed["value"]) records[record["id"]] = record;
  ASSERT_EQ(records.size(), 2u) << listed.dump();
  // app.json does hold an appId, "x", but the number beside it spoils the file, so none is
  // reported. The session itself stays free to move.
  EXPECT_EQ(records[kSessionId]["appId"], nullptr);
  EXPECT_EQ(records[kSessionId]["blocked"], nullptr);
  EXPECT_EQ(records[kSessionId]["title"], "Move me");  // the desktop file was not read
  // Code that handed this cwd to a C path call would stop at the NUL and find the real clone. The
  // session must count as gone instead, with no repository root.
  EXPECT_EQ(records[cut_id]["blocked"], "gone");
  EXPECT_EQ(records[cut_id]["root"], nullptr);

  EXPECT_EQ(call("move_session", "{ sessionId: '" + cut_id + "', ticket: 't' }"),
            nlohmann::json({{"ok", false}, {"error", "This session is not in a git repository."}}));
  // The refusal came before anything was sent to the service.
  EXPECT_EQ(service.get("/control/moves/count"), "0");

  // The reply's body carries an error text of its own, "Too big.", but breaks off, so the page
  // must get the general message and not that text.
  ASSERT_TRUE(service.post("/control/moves/reply",
                           R"({"status":500,"body":"{\"error\":\"Too big.\"}","cut":"length"})"));
  EXPECT_EQ(call("move_session", "{ sessionId: '" + std::string(kSessionId) + "', ticket: 't' }"),
            nlohmann::json({{"ok", false}, {"error", "Brivet did not take the session."}}));
  // One move has reached the service in all, so the broken reply did not lead to a second attempt.
  EXPECT_EQ(service.get("/control/moves/count"), "1");
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Whether process `pid` has ended: gone, or a zombie that nobody has reaped yet.
bool ended(pid_t pid) {
  // Read without a stream: a process that ends meanwhile fails the read, which a stream throws for.
  auto read = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  // A failed read leaves the text empty, which counts as ended below.
  std::string text = read ? *read : std::string();
  // The state letter follows the process name, which stands in parentheses and may itself hold
  // spaces or a ')', hence the search from the end. In "812 (tar) Z 1" the last ')' is at 8 and
  // the state at 10.
  auto close = text.rfind(')');
  return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// A kill -9 of the app while tar runs in the pack's shell pipeline ends the shell and tar too.
TEST(Move, ChildrenEndWithTheApp) {
  TempDir dir;
  const std::string root = dir.path().string();
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "bin");
  sh("cd '" + root +
     "' && export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.invalid "
     "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.invalid && "
     "git init -q --bare -b main origin.git && git init -q -b main seed && cd seed && "
     "echo one > a.txt && git add a.txt && git commit -qm base && "
     "git remote add origin ../origin.git && git push -q origin main && cd .. && "
     "git clone -q origin.git work && echo new > work/b.txt");
  // A tar that says who it is and who ran it (the shell, whose parent is the app), then hangs.
  std::ofstream(dir / "bin/tar") << "#!/bin/sh\n"
                                    "echo $PPID > '"
                                 << root
                                 << "/shell.pid'\n"
                                    "awk '/^PPid:/ { print $2 }' /proc/$PPID/status > '"
                                 << root
                                 << "/app.pid.part'\n"
                                    "mv '"
                                 << root << "/app.pid.part' '" << root
                                 << "/app.pid'\n"
                                    "echo $$ > '"
                                 << root
                                 << "/tar.pid'\n"
                                    "exec sleep 300\n";
  // Set as SHELL below, this prints the same search path whatever its arguments. The folder with
  // the hanging tar comes first, while git and awk are still found in the system folders.
  std::ofstream(dir / "login-shell") << "#!/bin/sh\nprintf %s '" << root << "/bin:/usr/bin:/bin'\n";
  // Both scripts were written through temporaries that closed at the end of their statements; a
  // file still open for writing could not be executed.
  fs::permissions(dir / "bin/tar", fs::perms::owner_all);
  fs::permissions(dir / "login-shell", fs::perms::owner_all);
  std::string line =
      nlohmann::json{
          {"type", "user"}, {"cwd", (dir / "work").string()}, {"message", {{"content", "Move me"}}}}
          .dump() +
      "\n";

  Standin service;
  AppProcess app(
      {.env = {{"BRIVET_URL", service.url("/")},
               {"TMPDIR", (dir / "tmp").string()},
               {"SHELL", (dir / "login-shell").string()}},
       .home_files = {{std::string(".claude/projects/-work/") + kSessionId + ".jsonl", line}}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  // The promise is not awaited: tar hangs, so waiting for the move would hold up this script as
  // well.
  service.run_in_page("window.__BRIVET__.invoke('move_session', { sessionId: '" +
                          std::string(kSessionId) + "', ticket: 't' }); return true;",
                      "main");
  // shell.pid needs no wait of its own, because the script writes it before app.pid. That file
  // appears by a rename, so its number is complete once it exists.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return fs::exists(dir / "app.pid") && fs::exists(dir / "tar.pid"); },
      std::chrono::seconds(30)))
      << app.stderr_text();
  auto read_pid = [&](const char* name) {
    std::ifstream in(dir / name);
    // Stays 0 when the file holds no number, which the check on app_pid below catches.
    pid_t pid = 0;
    in >> pid;
    return pid;
  };
  const pid_t app_pid = read_pid("app.pid"), shell_pid = read_pid("shell.pid"),
              tar_pid = read_pid("tar.pid");
  // kill() with 0 would signal the test's own process group, and 1 is init.
  ASSERT_GT(app_pid, 1);
  // The script ends in exec, so the sleep keeps the number written to tar.pid. It has to be alive
  // now, or its end later would prove nothing.
  ASSERT_FALSE(ended(tar_pid));
  // SIGKILL cannot be caught, so no cleanup code in the app gets to run; the children must end
  // without its help.
  ASSERT_EQ(::kill(app_pid, SIGKILL), 0);
  // Ten seconds is far less than the 300 the sleep would last, so it cannot pass by running out.
  EXPECT_TRUE(testing_support::eventually([&] { return ended(shell_pid) && ended(tar_pid); },
                                          std::chrono::seconds(10)));
  // After a failed check, the sleep is not left running behind the test.
  if (!ended(tar_pid)) ::kill(tar_pid, SIGKILL);
}

}  // namespace
