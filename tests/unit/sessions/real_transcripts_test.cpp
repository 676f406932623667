// Transcripts that Claude Code itself wrote (see tests/data/SOURCES.txt), as they sit in a home folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "sessions/scan.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// BRIVET_TEST_DATA must be defined by the build as a path. The folder below it has the layout of a
// real projects folder, one subfolder per working folder, which lets the scan test copy it over as
// it stands.
const std::filesystem::path kData = std::filesystem::path(BRIVET_TEST_DATA) / "claude-transcripts";
// Serves both as a file stem and as the expected id, because the parser takes a session's id from
// the file name.
const std::string kMain = "b3edadab-bca0-4054-9b41-f7ffa6941260";
const std::string kLarge = "8463c716-a2ea-4c14-9efa-87158ebd9f20";

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The second argument picks the way of reading: false reads a big file's head and tail, true reads
// all of it.
TEST(RealTranscripts, SummariesOfTheCliFiles) {
  auto main = sessions::parse_transcript(kData / "-Users-user-project" / (kMain + ".jsonl"), false);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->id, kMain);
  EXPECT_EQ(main->cwd, "/Users/user/project");
  EXPECT_EQ(main->title, "Test file creation and agent thread handling");  // its summary line
  EXPECT_EQ(main->last_prompt, "Ok ultrathink and try again");

  // 2.9 MB: head and tail see the opening prompt only; the full read finds the later one.
  auto path = kData / "-home-USER-projects-spotter" / (kLarge + ".jsonl");
  auto large = sessions::parse_transcript(path, false);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->cwd, "/home/USER/projects/spotter-worktrees/spotter-fum");
  EXPECT_TRUE(starts_with(large->title, "Work on bead spotter-fum. Run bd show spotter-fum"));
  // size() counts bytes, so this also pins that the 120 characters kept here take one byte each.
  EXPECT_EQ(large->title.size(), 120u);
  EXPECT_TRUE(starts_with(large->last_prompt, "Work on bead spotter-fum."));
  auto full = sessions::parse_transcript(path, true);
  ASSERT_TRUE(full);
  // The title comes from the opening prompt, which lies in the head, so both ways of reading must
  // agree on it. The last prompt is where they may differ.
  EXPECT_EQ(full->title, large->title);
  EXPECT_TRUE(starts_with(full->last_prompt, "This session is being continued from a previous conversation"));
  // Cut to 8000 characters (some of them take more than one byte).
  EXPECT_EQ(std::count_if(full->last_prompt.begin(), full->last_prompt.end(),
                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }),
            8000);
  // Together with the count above, this proves that the cut counts characters: a cut at 8000 bytes
  // would give a size of exactly 8000.
  EXPECT_GT(full->last_prompt.size(), 8000u);

  auto tools = sessions::parse_transcript(kData / "-home-USER-projects-spotter/tool_heavy.jsonl", false);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->cwd, "/home/marco/projects/spotter");
  EXPECT_EQ(tools->title, "start phoenix in background");
}

TEST(RealTranscripts, FilesWithoutARealPromptGiveNothing) {
  for (const std::string name : {
           "-Users-user-project/0d3b22c1-ba90-4fd3-b8d2-056ffc626725.jsonl",  // /clear: meta and command lines
           "-Users-user-project/be89c3cd-bfbf-4c4f-a515-5af6e13249bf.jsonl",  // summaries only
           "-Users-user-project/a751b8dd-6b29-4eed-8cb9-64bc9a916a39.jsonl",  // summaries and snapshots
           "-Users-user-project/0f13eeba-e6ed-42ea-ad8c-d8db37e1304e.jsonl",  // empty
           "-Users-user-project/agent-a434715.jsonl",                         // a Task side chain
           "-Users-user-project/agent-a86dcdc.jsonl",                         // a warmup agent
       }) {
    // Both ways of reading have to give no summary, so a full read cannot bring back a session
    // that the short read leaves out.
    EXPECT_FALSE(sessions::parse_transcript(kData / name, false)) << name;
    EXPECT_FALSE(sessions::parse_transcript(kData / name, true)) << name;
  }
}

TEST(RealTranscripts, ScanOfAHomeFolderHoldingThem) {
  TempDir home;
  // Declared after the folder, so it is destroyed first and HOME is dealt with before the folder
  // it names goes away.
  ScopedEnv env("HOME", home.path().c_str());
  auto projects = home / ".claude/projects";
  std::filesystem::create_directories(projects);
  std::filesystem::copy(kData, projects, std::filesystem::copy_options::recursive);
  // Copying gives the files fresh times, so all of them are first set to one old time. The two set
  // below are then the newest, whatever order the copy ran in.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(projects)) {
    fixtures::set_mtime(entry.path(), {1'700'000'000, 0});
  }
  fixtures::set_mtime(projects / "-Users-user-project" / (kMain + ".jsonl"), {1'766'000'000, 0});
  fixtures::set_mtime(projects / "-home-USER-projects-spotter" / (kLarge + ".jsonl"), {1'770'000'000, 0});

  // Only files named by a session id, in the project folders themselves.
  auto files = sessions::list_transcripts();
  std::vector<std::string> stems;
  for (const auto& file : files) stems.push_back(file.path.stem());
  // The first two places are fixed by their newer times. The other files share one time and keep
  // the order of the directory listing, which differs between file systems, so that part is sorted
  // before comparing.
  std::sort(stems.begin() + 2, stems.end());
  EXPECT_EQ(stems, (std::vector<std::string>{kLarge, kMain, "0d3b22c1-ba90-4fd3-b8d2-056ffc626725",
                                             "0f13eeba-e6ed-42ea-ad8c-d8db37e1304e",
                                             "a751b8dd-6b29-4eed-8cb9-64bc9a916a39",
                                             "be89c3cd-bfbf-4c4f-a515-5af6e13249bf"}));

  auto records = sessions::scan_sessions();
  // Six files are listed, but four of them have no real prompt and are dropped once they are
  // parsed.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, kLarge);
  EXPECT_EQ(records[0].updated_at, "2026-02-02T02:40:00+00:00");
  EXPECT_EQ(records[1].id, kMain);
  // The working folders recorded in these transcripts must not exist on the machine that runs the
  // test, or the result would not be "gone".
  for (const auto& record : records) EXPECT_EQ(record.blocked, "gone") << record.cwd;
}

}  // namespace
