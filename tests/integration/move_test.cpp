// The real app moves a session for the service's page: the page calls `move_session`, listens to
// "move://progress", and the stand-in service receives the parts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppProcess;
using testing_support::Standin;
using testing_support::TempDir;

constexpr const char* kSessionId = "5e4d3c2b-1a09-4876-a5b4-c3d2e1f00a1b";

void sh(const std::string& line) { ASSERT_EQ(std::system(line.c_str()), 0) << line; }

TEST(Move, ThePageMovesASessionAndSeesItsProgress) {
  TempDir dir;
  const std::string root = dir.path().string();
  fs::create_directories(dir / "tmp");
  sh("cd '" + root + "' && export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.invalid "
     "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.invalid && "
     "git init -q --bare -b main origin.git && git init -q -b main seed && cd seed && "
     "echo one > a.txt && git add a.txt && git commit -qm base && "
     "git remote add origin ../origin.git && git push -q origin main && cd .. && "
     "git clone -q origin.git work && cd work && echo two >> a.txt && echo new > b.txt");
  std::string line = nlohmann::json{{"type", "user"},
                                    {"cwd", (dir / "work").string()},
                                    {"message", {{"content", "Move me"}}}}
                         .dump() +
                     "\n";

  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}, {"TMPDIR", (dir / "tmp").string()}},
                  .home_files = {{std::string(".claude/projects/-work/") + kSessionId + ".jsonl",
                                  line}}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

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
  ASSERT_TRUE((*outcome)["ok"]) << outcome->dump();
  const auto& value = (*outcome)["value"];
  EXPECT_EQ(value["answer"], nlohmann::json({{"ok", true}, {"value", {{"threadId", "thread-1"}}}}))
      << value.dump();

  const auto& events = value["events"];
  ASSERT_GE(events.size(), 3u) << events.dump();
  EXPECT_EQ(events[0], nlohmann::json({{"sessionId", kSessionId}, {"step", "packing"}}));
  EXPECT_EQ(events[1]["sent"], 0);
  std::uint64_t total = events[1]["total"];
  EXPECT_EQ(events.back()["sent"], total);

  auto arrived = nlohmann::json::parse(service.get("/control/moves/last").value_or("null"));
  EXPECT_EQ(arrived["ticket"], "page-ticket");
  std::vector<std::string> names;
  for (const auto& part : arrived["parts"]) names.push_back(part["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"meta", "diff", "untracked", "session"}));
  EXPECT_EQ(service.get("/control/moves/last/session"), line);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
