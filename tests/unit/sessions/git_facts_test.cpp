/*
 * Checks what git_facts reports for a folder: the repository's top, origin address, branch and app
 * id, or a reason why the session there cannot be moved. Repositories are built with the fixtures,
 * whose own git calls are not logged. The log therefore shows just the commands git_facts runs,
 * and two tests use it to check whether and where they run.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "sessions/git_facts.h"
#include "support/temp_dir.h"

namespace {

using sessions::GitFacts;
using testing_support::TempDir;
using testing_support::write_file;

using Opt = std::optional<std::string>;

// An empty Opt means the fact must be absent, which differs from an empty string. The name tells
// in a failure message which folder was being checked.
void expect_facts(const GitFacts& got, Opt root, Opt remote, Opt branch, Opt app_id, Opt reason,
                  const std::string& name) {
  EXPECT_EQ(got.root, root) << name;
  EXPECT_EQ(got.remote, remote) << name;
  EXPECT_EQ(got.branch, branch) << name;
  EXPECT_EQ(got.app_id, app_id) << name;
  EXPECT_EQ(got.reason, reason) << name;
}

// Real paths, since git prints the top folder with links resolved.
std::string real(const std::filesystem::path& path) { return std::filesystem::canonical(path).string(); }

TEST(GitFacts, FoldersThatAreGoneOrOutsideARepository) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::filesystem::create_directories(dir / "plain");
  std::filesystem::create_directories(dir / "deleted");
  std::filesystem::remove(dir / "deleted");
  // Counted before the first call; make_repo below does not raise it, because its commands bypass
  // the wrapper.
  auto calls = fixtures::git_calls().size();
  expect_facts(sessions::git_facts((dir / "deleted").string()), {}, {}, {}, {}, "gone", "deleted");
  expect_facts(sessions::git_facts(""), {}, {}, {}, {}, "gone", "empty path");
  expect_facts(sessions::git_facts((dir / "file").string()), {}, {}, {}, {}, "gone", "a file");
  fixtures::make_repo(dir / "repo", "https://example.com/r.git");
  using namespace std::string_literals;
  // The s suffix keeps the text after the NUL. Cut at the NUL, the path would name a real
  // repository with an origin, so "gone" proves that the whole path was judged.
  expect_facts(sessions::git_facts((dir / "repo").string() + "\0/not/here"s), {}, {}, {}, {},
               "gone", "a repository's path, a NUL and more");
  expect_facts(sessions::git_facts("\0"s), {}, {}, {}, {}, "gone", "a lone NUL");
  // Has to stand before the last case: "plain" exists, so git is run to find out that it is in no
  // repository.
  EXPECT_EQ(fixtures::git_calls().size(), calls) << "nothing runs for a folder that is gone";
  expect_facts(sessions::git_facts((dir / "plain").string()), {}, {}, {}, {}, "no-repo", "no repository");
}

// An origin or an app id is enough to leave the reason empty, and both are reported when both
// exist. An appId counts if it is a string, even an empty one. A number or a file that does not
// parse gives no app id, which without an origin ends in "no-origin".
TEST(GitFacts, OriginBranchAndAppIds) {
  TempDir dir;
  fixtures::make_repo(dir / "with-origin", "https://example.com/repo.git");
  fixtures::make_repo(dir / "bare-local");
  fixtures::make_repo(dir / "app");
  write_file(dir / "app/.brivet/app.json", R"({"appId":"app-123","baseSha":"abc"})");
  fixtures::make_repo(dir / "empty-app");
  write_file(dir / "empty-app/.brivet/app.json", R"({"appId":""})");
  fixtures::make_repo(dir / "numeric-app");
  write_file(dir / "numeric-app/.brivet/app.json", R"({"appId":42})");
  fixtures::make_repo(dir / "broken-app");
  write_file(dir / "broken-app/.brivet/app.json", "{not json");
  fixtures::make_repo(dir / "overflowing-app");
  // The appId itself is fine, but 1e999 does not fit a double and the parse fails as a whole, so
  // the id is lost with it.
  write_file(dir / "overflowing-app/.brivet/app.json", R"({"appId":"x","n":1e999})");
  fixtures::make_repo(dir / "app-and-origin", "git@example.com:o/r.git");
  write_file(dir / "app-and-origin/.brivet/app.json", R"({"appId":"a"})");

  auto facts = [&](const std::string& name) { return sessions::git_facts((dir / name).string()); };
  expect_facts(facts("with-origin"), real(dir / "with-origin"), "https://example.com/repo.git", "main", {}, {},
               "origin");
  expect_facts(facts("bare-local"), real(dir / "bare-local"), {}, "main", {}, "no-origin", "no origin");
  expect_facts(facts("app"), real(dir / "app"), {}, "main", "app-123", {}, "app");
  expect_facts(facts("empty-app"), real(dir / "empty-app"), {}, "main", "", {}, "empty app id");
  expect_facts(facts("numeric-app"), real(dir / "numeric-app"), {}, "main", {}, "no-origin", "numeric app id");
  expect_facts(facts("broken-app"), real(dir / "broken-app"), {}, "main", {}, "no-origin", "broken app.json");
  expect_facts(facts("overflowing-app"), real(dir / "overflowing-app"), {}, "main", {}, "no-origin",
               "app.json with a number too large");
  expect_facts(facts("app-and-origin"), real(dir / "app-and-origin"), "git@example.com:o/r.git", "main", "a", {},
               "both");
}

TEST(GitFacts, DetachedHeadHasNoBranch) {
  TempDir dir;
  fixtures::make_repo(dir / "r", "https://example.com/r.git");
  fixtures::run({"git", "checkout", "-q", "--detach"}, dir / "r");
  expect_facts(sessions::git_facts((dir / "r").string()), real(dir / "r"), "https://example.com/r.git", {}, {}, {},
               "detached");
  // The same repository back on a branch: the name is reported again, with its slash and both
  // parts.
  fixtures::run({"git", "checkout", "-q", "-b", "feature/x"}, dir / "r");
  EXPECT_EQ(sessions::git_facts((dir / "r").string()).branch, "feature/x");
}

TEST(GitFacts, AFolderBelowTheTopRunsTheLaterCommandsAtTheTop) {
  TempDir dir;
  fixtures::make_repo(dir / "r", "https://example.com/r.git");
  std::filesystem::create_directories(dir / "r/src/deep");
  // Earlier tests may have logged calls already, so the new ones are found by their position after
  // this count.
  auto before = fixtures::git_calls().size();
  auto facts = sessions::git_facts((dir / "r/src/deep").string());
  expect_facts(facts, real(dir / "r"), "https://example.com/r.git", "main", {}, {}, "below the top");
  auto calls = fixtures::git_calls();
  // Must hold before the entries are indexed. Three commands are expected: the first asks from the
  // given folder where the top is, and the other two run at the path it printed.
  ASSERT_EQ(calls.size(), before + 3);
  EXPECT_EQ(calls[before], real(dir / "r/src/deep") + "\trev-parse --show-toplevel");
  EXPECT_EQ(calls[before + 1], real(dir / "r") + "\tconfig --get remote.origin.url");
  EXPECT_EQ(calls[before + 2], real(dir / "r") + "\trev-parse --abbrev-ref HEAD");
}

}  // namespace
