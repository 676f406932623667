/*
 * Writes session records as JSON files below a temporary HOME and checks the map that
 * desktop_sessions builds from them. The map is keyed by cliSessionId and gives a title and a
 * parent, both optional. A record that cannot be used is left out without disturbing the others.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "sessions/git_facts.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// The order of the members matters: env and base are both initialised from home, so it has to be
// declared first.
class DesktopSessions : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env{"HOME", home.path().c_str()};
  std::filesystem::path base = home / "Library/Application Support/Claude/claude-code-sessions";

  void put(const std::string& relative, const json& record) { write_file(base / relative, record.dump()); }
};

// Even the records' folder does not exist here.
TEST_F(DesktopSessions, NoSessionFilesGiveAnEmptyMap) { EXPECT_TRUE(sessions::desktop_sessions().empty()); }

TEST_F(DesktopSessions, TitlesAndParents) {
  // The title is trimmed, and one of white space alone counts as none. A parent is recorded by its
  // desktop id and must be translated: "d1" belongs to the record with "c1", so c2's parent is
  // "c1". The unknown "dX" gives no parent.
  put("acct/org/one.json", {{"sessionId", "d1"}, {"cliSessionId", "c1"}, {"title", "  First session  "}});
  put("acct/org/two.json",
      {{"sessionId", "d2"}, {"cliSessionId", "c2"}, {"title", " \t"}, {"spawnedFrom", {{"sessionId", "d1"}}}});
  put("acct/org/three.json", {{"sessionId", "d3"}, {"cliSessionId", "c3"}, {"spawnedFrom", {{"sessionId", "dX"}}}});
  // Maps back to its own Claude Code session: no parent.
  put("acct/org/four.json", {{"sessionId", "d4"}, {"cliSessionId", "c4"}, {"spawnedFrom", {{"sessionId", "d4"}}}});
  // A title or parent of the wrong type is treated as absent; the session itself stays in the map.
  put("acct/org/five.json", {{"sessionId", "d5"}, {"cliSessionId", "c5"}, {"title", 7}, {"spawnedFrom", "d1"}});
  // Without a cliSessionId there is no key to file the record under.
  put("acct/org/no-cli.json", {{"sessionId", "d6"}, {"title", "orphan"}});
  write_file(base / "acct/org/broken.json", "{oops");
  // The number is too large for a double, so the whole file fails to parse although nothing needs
  // "n".
  write_file(base / "acct/org/overflow.json",
             R"({"sessionId":"d7","cliSessionId":"c7","n":-1e400})");
  write_file(base / "acct/org/ignored.txt", json({{"cliSessionId", "c-txt"}}).dump());
  // Too shallow or too deep.
  put("top.json", {{"cliSessionId", "c-top"}});
  // Records count at one depth: two folders down, as in acct/org/one.json.
  put("acct/second.json", {{"cliSessionId", "c-second"}});
  put("acct/org/deeper/four-deep.json", {{"cliSessionId", "c-deep"}});

  auto found = sessions::desktop_sessions();
  std::vector<std::string> ids;
  for (const auto& [id, info] : found) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5"}));
  EXPECT_EQ(found["c1"].title, "First session");
  EXPECT_EQ(found["c1"].parent, std::nullopt);
  EXPECT_EQ(found["c2"].title, std::nullopt);
  EXPECT_EQ(found["c2"].parent, "c1");
  EXPECT_EQ(found["c3"].parent, std::nullopt);
  EXPECT_EQ(found["c4"].parent, std::nullopt);
  EXPECT_EQ(found["c5"].title, std::nullopt);
  EXPECT_EQ(found["c5"].parent, std::nullopt);
}

TEST_F(DesktopSessions, TheLaterRecordForASessionWinsWhole) {
  // One folder, so that the listing order decides; the expected winner is the later listed file.
  put("a/b/x.json", {{"sessionId", "dx"}, {"cliSessionId", "same"}, {"title", "X"}});
  // This record has no title. If it wins, the title must be gone: "X" is not carried over from the
  // other one.
  put("a/b/y.json", {{"sessionId", "dy"}, {"cliSessionId", "same"}});
  std::vector<std::string> order;
  // The order of a directory listing is unspecified, so the test reads it and expects the winner
  // to match.
  for (const auto& entry : std::filesystem::directory_iterator(base / "a/b")) order.push_back(entry.path().stem());
  auto found = sessions::desktop_sessions();
  ASSERT_EQ(found.count("same"), 1u);
  EXPECT_EQ(found["same"].title, order.back() == "x" ? std::optional<std::string>("X") : std::nullopt);
}

}  // namespace
