/*
 * Tests the whole scan: transcripts are listed, the newest are parsed through a shared cache, and
 * git facts and desktop data are joined to them. Each test builds its own home folder and gives
 * every transcript a set time, as order, limit and cache all depend on file times. Two counters
 * that outlive a test, the cache's parses and the log of git calls, show how much work a scan did.
 * They are read before and after a scan, and just the difference counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fixtures.h"
#include "sessions/scan.h"
#include "support/temp_dir.h"

namespace {

using fixtures::user;
using sessions::FileTime;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// Gives a valid 36-character id that can be told apart by its number: 7 ends in 000000000007. With
// its closing zero byte it fits the 40 bytes.
std::string id_for(int k) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", k);
  return text;
}

// The order of the members matters: env and projects are initialised from home, so home must be
// declared before them.
class Scan : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env{"HOME", home.path().c_str()};
  std::filesystem::path projects = home / ".claude/projects";

  // The time is set after writing, because writing the file would move it to the present.
  std::filesystem::path add(const std::string& project, int k, const std::string& content, FileTime time) {
    auto path = projects / project / (id_for(k) + ".jsonl");
    write_file(path, content);
    fixtures::set_mtime(path, time);
    return path;
  }
  // The cache is shared by the whole process, so the number itself depends on the tests that ran
  // before.
  std::size_t parses() { return sessions::ParseCache::instance().parses(); }
  // How many times each folder was asked for its top folder since `from`.
  std::map<std::string, int> toplevel_calls(std::size_t from) {
    std::map<std::string, int> counts;
    auto calls = fixtures::git_calls();
    for (std::size_t k = from; k < calls.size(); ++k) {
      auto tab = calls[k].find('\t');
      if (calls[k].substr(tab + 1) == "rev-parse --show-toplevel") ++counts[calls[k].substr(0, tab)];
    }
    return counts;
  }
};

// The chunk size is the count divided by eight and rounded up, and the last chunk takes what is
// left. Nine files give a size of 2 and thus five chunks, not eight; 300 give 38, so seven chunks
// hold 266 and the last holds 34.
TEST(ChunkSizes, AtMostEightConsecutiveChunks) {
  using Sizes = std::vector<std::size_t>;
  EXPECT_EQ(sessions::chunk_sizes(0), Sizes{});
  EXPECT_EQ(sessions::chunk_sizes(1), Sizes{1});
  EXPECT_EQ(sessions::chunk_sizes(8), Sizes(8, 1));
  EXPECT_EQ(sessions::chunk_sizes(9), (Sizes{2, 2, 2, 2, 1}));
  EXPECT_EQ(sessions::chunk_sizes(17), (Sizes{3, 3, 3, 3, 3, 2}));
  Sizes three_hundred(7, 38);
  three_hundred.push_back(34);
  EXPECT_EQ(sessions::chunk_sizes(300), three_hundred);
}

TEST_F(Scan, NothingToListGivesAnEmptyArray) {
  EXPECT_EQ(sessions::records_json(sessions::scan_sessions()), "[]");
  std::filesystem::create_directories(projects / "empty-project");
  EXPECT_TRUE(sessions::scan_sessions().empty());
}

TEST_F(Scan, ListsNewestFirstWithFactsAndDesktopInfo) {
  fixtures::make_repo(home / "repo", "https://example.com/r.git");
  std::filesystem::create_directories(home / "plain");
  // git reports a top folder with its links resolved, and the temporary folder may itself lie
  // behind a link, so the expected paths are resolved too.
  const std::string repo = std::filesystem::canonical(home / "repo").string();
  const std::string plain = std::filesystem::canonical(home / "plain").string();
  // Nine sessions: five workers of 2, 2, 2, 2 and 1 files.
  for (int k = 0; k < 9; ++k) {
    // Sessions 0, 3 and 6 get the plain folder, 1, 4 and 7 the repository, and 2, 5 and 8 a folder
    // that is never created.
    std::string cwd = k % 3 == 0 ? plain : k % 3 == 1 ? repo : (home / "deleted").string();
    add(k < 5 ? "p1" : "p2", k, user("prompt " + std::to_string(k), cwd), {1'700'000'000 + k, 0});
  }
  // The same id in a second project folder, oldest of all.
  add("p3", 0, user("elsewhere", repo), {1'600'000'000, 250'000'000});
  // Desktop data is matched by cliSessionId, which is the transcript's id. The second file names
  // its parent by desktop id, d7, and the scan has to turn that into the transcript id of session
  // 7.
  write_file(home / "Library/Application Support/Claude/claude-code-sessions/a/b/s.json",
             R"({"sessionId":"d7","cliSessionId":")" + id_for(7) + R"(","title":"  Desktop title  "})");
  write_file(home / "Library/Application Support/Claude/claude-code-sessions/a/b/t.json",
             R"({"sessionId":"d8","cliSessionId":")" + id_for(8) + R"(","title":" ","spawnedFrom":{"sessionId":"d7"}})");

  auto before = fixtures::git_calls().size();
  auto records = sessions::scan_sessions();
  ASSERT_EQ(records.size(), 10u);
  for (int k = 0; k < 9; ++k) {
    // Session k is k seconds newer than session 0, so with the newest first it stands at 8 - k.
    const auto& record = records[8 - k];
    EXPECT_EQ(record.id, id_for(k));
    EXPECT_EQ(record.last_prompt, "prompt " + std::to_string(k));
    EXPECT_EQ(record.updated_at, sessions::updated_at({1'700'000'000 + k, 0}));
  }
  EXPECT_EQ(records[9].id, id_for(0));
  EXPECT_EQ(records[9].cwd, repo);
  EXPECT_EQ(records[9].updated_at, "2020-09-13T12:26:40.250+00:00");

  // The index is written as 8 minus the session number: 4 is in the repository, 3 below in the
  // plain folder and 5 in the deleted one.
  const auto& in_repo = records[8 - 4];
  EXPECT_EQ(in_repo.root, repo);
  EXPECT_EQ(in_repo.remote, "https://example.com/r.git");
  EXPECT_EQ(in_repo.branch, "main");
  EXPECT_EQ(in_repo.blocked, std::nullopt);
  const auto& outside = records[8 - 3];
  EXPECT_EQ(outside.blocked, "no-repo");
  const auto& gone = records[8 - 5];
  EXPECT_EQ(gone.blocked, "gone");
  EXPECT_EQ(gone.root, std::nullopt);
  EXPECT_EQ(gone.remote, std::nullopt);
  EXPECT_EQ(gone.branch, std::nullopt);
  EXPECT_EQ(gone.app_id, std::nullopt);

  EXPECT_EQ(records[8 - 7].title, "Desktop title");
  EXPECT_EQ(records[8 - 8].title, "prompt 8");  // blank desktop title: the transcript's stays
  EXPECT_EQ(records[8 - 8].parent, id_for(7));

  // git ran once for each distinct folder that exists, however many sessions share it.
  EXPECT_EQ(toplevel_calls(before), (std::map<std::string, int>{{plain, 1}, {repo, 1}}));
}

TEST_F(Scan, KeepsThe300NewestFiles) {
  // The oldest of 301 is a valid session that would be listed if it were read; ten of the
  // newest 300 have no real prompt yet.
  for (int k = 0; k < 301; ++k) {
    // Text that begins with "<" is no prompt. k % 30 == 5 holds for 5, 35 and so on up to 275, ten
    // files in all, and session 0 is not among them.
    std::string content = (k % 30 == 5) ? user("<system-reminder>", "/w") : user("p" + std::to_string(k), "/w");
    add("p" + std::to_string(k % 4), k, content, {1'000 + k, 0});
  }
  auto before = parses();
  auto records = sessions::scan_sessions();
  // The limit is applied to the listed files before any is read. Files without a prompt use up
  // places and are not made up for by older ones, hence 300 parses and 290 records.
  EXPECT_EQ(parses() - before, 300u);
  EXPECT_EQ(records.size(), 290u);
  EXPECT_EQ(records.front().id, id_for(300));
  EXPECT_EQ(records.back().id, id_for(1));
  EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const auto& r) { return r.id == id_for(0); }));
}

TEST_F(Scan, UnchangedTranscriptsComeFromTheCache) {
  std::vector<std::filesystem::path> paths;
  for (int k = 0; k < 12; ++k) paths.push_back(add("p", k, user("first " + std::to_string(k), "/w"), {2'000 + k, 0}));
  // Its time lies before that of the twelve others, so it will come last once it has a prompt.
  auto pending = add("p", 20, user("<command-name>/clear</command-name>", "/w"), {1'500, 0});

  auto before = parses();
  ASSERT_EQ(sessions::scan_sessions().size(), 12u);
  // The file without a prompt is parsed too, and its absent result is stored like the others.
  EXPECT_EQ(parses() - before, 13u);

  before = parses();
  auto again = sessions::scan_sessions();
  EXPECT_EQ(parses() - before, 0u) << "a second scan reads nothing again";
  EXPECT_EQ(again.size(), 12u);

  // New content under the old time is not seen; a new time (even an older one) is.
  write_file(paths[3], user("second 3", "/w"));
  fixtures::set_mtime(paths[3], {2'003, 0});
  write_file(pending, user("now a real prompt", "/w"));
  fixtures::set_mtime(pending, {1'500, 0});
  before = parses();
  auto stale = sessions::scan_sessions();
  EXPECT_EQ(parses() - before, 0u);
  EXPECT_EQ(stale.size(), 12u) << "an absent summary stays absent until the time changes";

  // One nanosecond is enough, so times are compared exactly. The file still sorts between its
  // neighbours at 2'002 and 2'004 seconds.
  fixtures::set_mtime(paths[3], {2'003, 1});
  fixtures::set_mtime(pending, {1'499, 0});
  before = parses();
  auto fresh = sessions::scan_sessions();
  EXPECT_EQ(parses() - before, 2u) << "only the touched files are read again";
  ASSERT_EQ(fresh.size(), 13u);
  // Session 11 is at index 0, which puts session 3 at index 8.
  EXPECT_EQ(fresh[8].last_prompt, "second 3");
  EXPECT_EQ(fresh.back().last_prompt, "now a real prompt");
}

TEST_F(Scan, APoisonedCacheIsBypassedNotTrusted) {
  add("p", 1, user("hello", "/w"), {3'000, 0});
  ASSERT_EQ(sessions::scan_sessions().size(), 1u);
  // The cache outlives this test, so the flag has to be cleared at the end. The checks in between
  // are EXPECT and not ASSERT, because a failed ASSERT would leave the test before the reset.
  sessions::ParseCache::instance().set_poisoned_for_test(true);
  auto before = parses();
  EXPECT_EQ(sessions::scan_sessions().size(), 1u);
  EXPECT_EQ(sessions::scan_sessions().size(), 1u);
  EXPECT_EQ(parses() - before, 2u);
  sessions::ParseCache::instance().set_poisoned_for_test(false);
}

TEST_F(Scan, ConcurrentScansAgree) {
  for (int k = 0; k < 40; ++k) add("p", k, user("p" + std::to_string(k), "/w"), {4'000 + k, 0});
  std::vector<std::string> replies(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes its own element of a vector that is not resized, so no lock is needed. t
    // is captured by value because the loop changes it while threads run.
    threads.emplace_back([&replies, t] { replies[t] = sessions::records_json(sessions::scan_sessions()); });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(replies[t], replies[0]);
  // Equal replies could all be wrong in the same way; the count shows that they hold every
  // session.
  EXPECT_EQ(nlohmann::json::parse(replies[0]).size(), 40u);
}

}  // namespace
