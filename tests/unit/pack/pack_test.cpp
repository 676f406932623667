/*
 * Builds real git repositories in a temporary folder, writes a session transcript that names one
 * of them as its working folder, then packs that session by id. A successful pack is compared part
 * by part: transcript bytes, bundle of local commits, diff, tar of untracked files and metadata. A
 * refused one is compared by its error text. The usual order is repository, edits, transcript,
 * pack, because the pack reads the state of the folder the transcript points to. Repositories with
 * an origin come first, then app repositories whose starting commit is recorded in
 * .brivet/app.json, and last the two small readers called directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "move_fixture.h"
#include "pack/pack.h"

namespace pack_test {
namespace {

using pack::pack_session;
using testing_support::read_file;
using testing_support::write_file;

class PackTest : public MoveFixture {};

TEST_F(PackTest, RepoMoveCarriesCommitsChangesUntrackedFilesAndTheRawTranscript) {
  make_clone();
  // Taken before the local commits, while HEAD is still the pushed commit; this is the base the
  // metadata must name.
  std::string base = head(work());
  // Two commits that exist only in the clone, so there is something to bundle.
  sh("printf 'two\\n' > b.txt && git add b.txt && git commit -qm two && "
     "printf 'three\\n' >> b.txt && git commit -qam three",
     work());
  // One change of each sort: staged text, unstaged text, and a staged file whose NUL byte makes
  // git treat it as binary.
  sh("printf 'staged\\n' >> a.txt && git add a.txt && printf 'unstaged\\n' >> src/x.c && "
     "printf '\\000\\001\\002\\377' > blob.bin && git add blob.bin",
     work());
  // Names with spaces and both kinds of quotes would break if they passed through a shell
  // unquoted, or if git's own quoted form of a path were taken for the real name.
  write_file(work() / "new file.txt", "spaces\n");
  write_file(work() / "it's \"quoted\".txt", "quotes\n");
  fs::path transcript = write_transcript(work());

  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();

  EXPECT_EQ(packed->session.view(), read_file(transcript));
  ASSERT_TRUE(packed->bundle);
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(packed->bundle->view().rfind("# v2 git bundle", 0), 0u);
  ASSERT_TRUE(packed->diff);
  // Without binary output git would just say that the files differ, and the contents of blob.bin
  // would be lost.
  EXPECT_NE(packed->diff->find("GIT binary patch"), std::string::npos);
  // Staged and unstaged lines must both be there: a diff of the index alone, or against the index,
  // would miss one of them.
  EXPECT_NE(packed->diff->find("+staged"), std::string::npos);
  EXPECT_NE(packed->diff->find("+unstaged"), std::string::npos);
  ASSERT_TRUE(packed->untracked);

  // The tar holds exactly the untracked files.
  write_file(dir() / "u.tar", std::string(packed->untracked->view()));
  // Sorted because the order of entries inside the tar is not what is tested.
  EXPECT_EQ(sh("tar -tf u.tar | sort", dir()), "it's \"quoted\".txt\nnew file.txt");

  // The whole object is compared, so an extra or missing key fails as surely as a wrong value.
  nlohmann::json expected = {
      {"agent", "claude-code"},
      {"baseSha", base},
      {"branch", "main"},
      {"cwd", work().string()},
      {"root", work().string()},
      {"sessionId", kSessionId},
      {"source", {{"kind", "repo"}, {"remote", origin().string()}}},
      {"text", "Carry this on in the cloud"},
      {"title", "Carry this on in the cloud"},
  };
  EXPECT_EQ(packed->meta, expected);
  // Written with keys in byte order, whatever order they were added in.
  EXPECT_EQ(packed->meta.dump(),
            "{\"agent\":\"claude-code\",\"baseSha\":\"" + base +
                "\",\"branch\":\"main\",\"cwd\":\"" + work().string() + "\",\"root\":\"" +
                work().string() + "\",\"sessionId\":\"" + kSessionId +
                "\",\"source\":{\"kind\":\"repo\",\"remote\":\"" + origin().string() +
                "\"},\"text\":\"Carry this on in the cloud\",\"title\":\"Carry this on in the "
                "cloud\"}");
}

// The metadata's `text` is the session's last prompt and its `title` the session's title; here
// they differ (a generated title, then a later prompt).
TEST_F(PackTest, MetaTextIsTheLastPromptAndTitleTheTitle) {
  make_clone();
  fs::path transcript = write_transcript(work());
  nlohmann::json title = {{"type", "ai-title"}, {"aiTitle", "Fix the flaky build"}};
  nlohmann::json later = {{"type", "user"}, {"message", {{"content", "Now add a test for it"}}}};
  // The old lines stay in front, so the new prompt is the last one in the file and must win over
  // the first.
  write_file(transcript, read_file(transcript) + title.dump() + "\n" + later.dump() + "\n");
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_EQ(packed->meta["text"], "Now add a test for it");
  EXPECT_EQ(packed->meta["title"], "Fix the flaky build");
}

// A part with nothing in it is an empty optional, not an empty string. With no local commits the
// base is HEAD itself.
TEST_F(PackTest, CleanCloneGivesOnlyTheTranscript) {
  make_clone();
  write_transcript(work());
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_FALSE(packed->bundle);
  EXPECT_FALSE(packed->diff);
  EXPECT_FALSE(packed->untracked);
  EXPECT_EQ(packed->meta["baseSha"], head(work()));
}

// Git leaves untracked files out of a diff, so a new file alone travels in the tar and must not
// produce an empty diff.
TEST_F(PackTest, OnlyNewFilesGiveAnUntrackedTarAndNoDiff) {
  make_clone();
  write_file(work() / "notes.md", "new\n");
  write_transcript(work());
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_FALSE(packed->diff);
  EXPECT_TRUE(packed->untracked);
}

// GNU tar reads an argument starting with "--" as an option even where a file name is meant.
// Together these two names would make it run "touch PWNED" at its first checkpoint, so the names
// have to reach tar in a way that keeps them plain file names.
TEST_F(PackTest, FilesNamedLikeTarOptionsAreArchivedNotObeyed) {
  make_clone();
  write_file(work() / "--checkpoint=1", "x");
  write_file(work() / "--checkpoint-action=exec=touch PWNED", "x");
  write_transcript(work());
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_FALSE(fs::exists(work() / "PWNED"));
  ASSERT_TRUE(packed->untracked);
  write_file(dir() / "u.tar", std::string(packed->untracked->view()));
  // In byte order '-' (0x2D) comes before '=' (0x3D), hence the longer name first.
  EXPECT_EQ(sh("tar -tf u.tar | sort", dir()), "--checkpoint-action=exec=touch PWNED\n--checkpoint=1");
}

// The new branch has no upstream, so the base comes from origin's default branch: the commit the
// clone started at, one behind the new HEAD.
TEST_F(PackTest, BranchWithoutUpstreamIsComparedWithOriginHead) {
  make_clone();
  std::string base = head(work());
  sh("git checkout -qb feature && printf 'f\\n' > f.txt && git add f.txt && git commit -qm f", work());
  write_transcript(work());
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_EQ(packed->meta["baseSha"], base);
  EXPECT_EQ(packed->meta["branch"], "feature");
  EXPECT_TRUE(packed->bundle);
}

// The branch reads as null, not as "HEAD", which is what git prints for the abbreviated name of a
// detached head. The base is still found and the one local commit is bundled.
TEST_F(PackTest, DetachedHeadHasNoBranch) {
  make_clone();
  std::string base = head(work());
  sh("git checkout -q --detach && printf 'd\\n' > d.txt && git add d.txt && git commit -qm d", work());
  write_transcript(work());
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_TRUE(packed->meta["branch"].is_null());
  EXPECT_EQ(packed->meta["baseSha"], base);
  EXPECT_TRUE(packed->bundle);
}

// The base has to be on some remote, not on origin in particular: commit "s" is pushed to "other"
// alone and is accepted.
TEST_F(PackTest, BaseHeldOnlyByAnotherRemotePasses) {
  make_clone();
  sh("git init -q --bare -b main other.git", dir());
  sh("git remote add other ../other.git && git checkout -qb side && printf 's\\n' > s.txt && "
     "git add s.txt && git commit -qm s && git push -q -u other side && "
     "printf 't\\n' >> s.txt && git commit -qam t",
     work());
  // The tracking ref stays at commit "s" while HEAD has moved on to "t", so exactly one commit
  // lies past the base.
  std::string pushed = sh("git rev-parse other/side", work());
  write_transcript(work());
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_EQ(packed->meta["baseSha"], pushed);
  EXPECT_TRUE(packed->bundle);
}

// The error must match word for word, and a refusal must leave nothing behind in the temporary
// folder.
TEST_F(PackTest, RefusalsOfRepositoriesThatCannotMove) {
  struct Case {
    const char* name;
    const char* setup;  // run in work after the clone
    const char* text;
  };
  // In the first case HEAD is a pushed commit, yet with neither an upstream nor origin/HEAD there
  // is nothing to compare it with. In the second the upstream is the local branch "local", so the
  // base is commit "l", which was not pushed anywhere.
  const Case cases[] = {
      {"no upstream and no origin/HEAD",
       "git remote set-head origin -d && git checkout -qb lone",
       "This branch shares no pushed commit with its origin: push it once, then move it."},
      {"base commit on no remote",
       "git checkout -qb local && printf 'l\\n' > l.txt && git add l.txt && git commit -qm l && "
       "git checkout -qb topic && git branch -q --set-upstream-to=local && "
       "printf 'm\\n' > m.txt && git add m.txt && git commit -qm m",
       "The commit this branch grew from is not on GitHub: push it once, then move it."},
      {"no origin", "git remote remove origin", "This repository has no origin on GitHub."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clone, its origin and the seed folder are built anew for each case; leftovers would
    // carry one case's setup into the next.
    fs::remove_all(work());
    fs::remove_all(origin());
    fs::remove_all(dir() / "seed");
    make_clone();
    sh(c.setup, work());
    write_transcript(work());
    auto packed = pack_session(kSessionId);
    ASSERT_FALSE(packed.ok());
    EXPECT_EQ(packed.error(), c.text);
    EXPECT_TRUE(fs::is_empty(dir() / "tmp"));
  }
}

// A malformed id, a well-formed id without a transcript and an empty id give the same answer.
TEST_F(PackTest, SessionsThatCannotBeFound) {
  make_clone();
  write_transcript(work());
  for (const char* id : {"not-an-id", "0b7f3e2a-1c4d-4e5f-8a9b-0c1d2e3f4a5c", ""}) {
    auto packed = pack_session(id);
    ASSERT_FALSE(packed.ok());
    EXPECT_EQ(packed.error(), "That session is not on this Mac any more.");
  }
}

TEST_F(PackTest, SessionOutsideAnyRepositoryOrInAGoneFolder) {
  for (const fs::path& cwd : {dir() / "plain", dir() / "deleted"}) {
    // The second folder is deliberately not created; it stands for a working folder that has since
    // been removed.
    if (cwd.filename() == "plain") fs::create_directories(cwd);
    write_transcript(cwd);
    // No move folder is made: even an unusable temporary folder does not matter.
    ScopedEnv tmp("TMPDIR", (dir() / "missing").c_str());
    auto packed = pack_session(kSessionId);
    ASSERT_FALSE(packed.ok());
    EXPECT_EQ(packed.error(), "This session is not in a git repository.");
  }
}

// The folder before the NUL is a clone with an origin; the session's folder is not that clone.
TEST_F(PackTest, AWorkingFolderHoldingANulIsNoRepository) {
  make_clone();
  // The length is passed because the string would otherwise end at its first character, the NUL: 1
  // for the NUL and 9 for "/not/here" make 10. Code that handed this path on as a C string would
  // cut it back to the clone and pack that.
  write_transcript(fs::path(work().string() + std::string("\0/not/here", 10)));
  // If the clone were accepted after all, the pack would fail on this missing folder instead, with
  // a different message.
  ScopedEnv tmp("TMPDIR", (dir() / "missing").c_str());
  auto packed = pack_session(kSessionId);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error(), "This session is not in a git repository.");
}

TEST_F(PackTest, MoveFolderThatCannotBeMade) {
  make_clone();
  write_transcript(work());
  ScopedEnv tmp("TMPDIR", (dir() / "missing").c_str());
  auto packed = pack_session(kSessionId);
  ASSERT_FALSE(packed.ok());
  // The folder's name ends in six random letters or digits, so the message is matched by pattern;
  // regex_match demands that the whole text fits.
  std::regex form("No such file or directory \\(os error 2\\) at path \"" +
                  (dir() / "missing").string() + "/\\.tmp[A-Za-z0-9]{6}\"");
  EXPECT_TRUE(std::regex_match(packed.error(), form)) << packed.error();
}

// Git works inside the repository, so a relative TMPDIR handed on unchanged would be looked up
// there. The commit and the untracked file make sure that both a bundle and a tar are needed.
TEST_F(PackTest, RelativeTemporaryFolderIsTakenFromTheCurrentFolder) {
  make_clone();
  sh("printf 'c\\n' > c.txt && git add c.txt && git commit -qm c", work());
  write_file(work() / "u.txt", "u");
  write_transcript(work());
  fs::path before = fs::current_path();
  fs::current_path(dir());
  ScopedEnv tmp("TMPDIR", "tmp");
  auto packed = pack_session(kSessionId);
  // Restored before the assertion, which returns from the test on failure and would leave the
  // process in a folder about to be deleted.
  fs::current_path(before);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_TRUE(packed->bundle);
  EXPECT_TRUE(packed->untracked);
  EXPECT_FALSE(fs::exists(work() / "tmp"));
}

// --- app repositories ---------------------------------------------------------------------------

class AppPackTest : public MoveFixture {
 protected:
  // A repository without origin whose .brivet/app.json holds `app_json`; the save is its first
  // commit, and a file changed after it.
  std::string make_app(const std::string& app_json) {
    // HEAD~1 is the save and HEAD the later commit, so the working tree is clean but differs from
    // the save.
    sh("git init -q -b main work && cd work && printf 'v1\\n' > page.html && git add -A && "
       "git commit -qm save && printf 'v2\\n' > page.html && git commit -qam later",
       dir());
    std::string save = sh("git rev-parse HEAD~1", work());
    std::string text = app_json;
    // Searching again from the start ends because the hash put in holds no "$SAVE"; 5 is the
    // length of that marker.
    for (auto at = text.find("$SAVE"); at != std::string::npos; at = text.find("$SAVE")) {
      text.replace(at, 5, save);
    }
    // Written after both commits, so git sees the file as untracked.
    write_file(work() / ".brivet" / "app.json", text);
    write_transcript(work());
    return save;
  }
};

// The v1 to v2 change is already committed, yet it travels in the diff and not in a bundle: for an
// app the diff starts at the recorded save, not at HEAD.
TEST_F(AppPackTest, DiffAgainstTheRecordedSave) {
  std::string save = make_app(R"({"appId":"app-7","baseSha":"$SAVE"})");
  auto packed = pack_session(kSessionId);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_FALSE(packed->bundle);
  ASSERT_TRUE(packed->diff);
  EXPECT_NE(packed->diff->find("-v1"), std::string::npos);
  EXPECT_NE(packed->diff->find("+v2"), std::string::npos);
  ASSERT_TRUE(packed->untracked);  // .brivet/app.json itself is not committed
  EXPECT_EQ(packed->meta["baseSha"], save);
  EXPECT_EQ(packed->meta["source"].dump(), R"({"appId":"app-7","kind":"app"})");
  EXPECT_TRUE(packed->meta["branch"] == "main");
}

// A save that is missing or not a string is refused while reading app.json. Any string, even an
// empty one, goes on to git, and git's own message comes back.
TEST_F(AppPackTest, ProblemsWithTheRecordedSave) {
  struct Case {
    const char* name;
    std::string app_json;
    std::string text;  // the whole error, or its start when `prefix`
    bool prefix = false;
  };
  // The last case shows that the save reaches git as one untouched argument: quotes, $HOME and the
  // backquotes come back in the message unexpanded.
  const Case cases[] = {
      {"no save", R"({"appId":"a"})", "The app's .brivet/app.json names no save to move from."},
      {"number", R"({"appId":"a","baseSha":7})", "The app's .brivet/app.json names no save to move from."},
      {"empty save", R"({"appId":"a","baseSha":""})", "fatal: ambiguous argument ''", true},
      {"save with quotes and spaces", R"({"appId":"a","baseSha":"it's a \"save\" $HOME `id`"})",
       "fatal: ambiguous argument 'it's a \"save\" $HOME `id`'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work());
    make_app(c.app_json);
    auto packed = pack_session(kSessionId);
    ASSERT_FALSE(packed.ok());
    if (c.prefix) {
      // Only the start is compared, as git adds further advice after it.
      EXPECT_EQ(packed.error().rfind(c.text, 0), 0u) << packed.error();
    } else {
      EXPECT_EQ(packed.error(), c.text);
    }
    EXPECT_TRUE(fs::is_empty(dir() / "tmp"));
  }
}

TEST_F(AppPackTest, SaveThatLooksLikeAnOptionCannotMakeGitWriteAFile) {
  fs::path target = dir() / "written-by-git";
  make_app(R"({"appId":"a","baseSha":"--output=)" + target.string() + R"("})");
  auto packed = pack_session(kSessionId);
  EXPECT_FALSE(packed.ok());
  EXPECT_FALSE(fs::exists(target));
}

// The app's file is read twice (for the listing's facts, then for the pack), so these failures
// only reach a move whose file changed in between; they are tested on the reading itself.
TEST(AppSave, ReadErrorsOfTheAppFile) {
  TempDir dir;
  struct Case {
    const char* content;  // none: no file
    const char* text;
  };
  // Positions count from 1. In the third case the second line holds 10 characters, so the input
  // ends at column 11; in the overflow case 1e999 fills columns 12 to 16 and the last is reported.
  // An array is valid JSON but has no save to name.
  const Case cases[] = {
      {nullptr, "No such file or directory (os error 2)"},
      {"oops",
       "syntax error while parsing value - invalid literal; last read: 'o' at line 1 column 1"},
      {"{\"appId\":\"a\",\n\"baseSha\":",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"
       " at line 2 column 11"},
      {"{\"baseSha\":\"\xff\"}", "stream did not contain valid UTF-8"},
      {"{\"baseSha\":1e999}", "number overflow parsing '1e999' at line 1 column 16"},
      {"[\"baseSha\"]", "The app's .brivet/app.json names no save to move from."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the previous case's file; the first case depends on there being none.
    fs::remove_all(dir / ".brivet");
    if (c.content) write_file(dir / ".brivet" / "app.json", c.content);
    auto save = pack::app_save(dir.path());
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), c.text);
  }
  // The save is handed back exactly as recorded, spaces and line break included; trimming it would
  // hide a bad value from git.
  write_file(dir / ".brivet" / "app.json", R"({"baseSha":"  abc \n"})");
  auto save = pack::app_save(dir.path());
  ASSERT_TRUE(save.ok());
  EXPECT_EQ(*save, "  abc \n");
}

// White space around the number and a plus sign are accepted, which covers the newline git prints.
// The largest count is 2^32 - 1 = 4294967295; one more, a negative number or text gives 0, so a
// caller cannot tell unreadable output from a true zero.
TEST(ParseCount, ReadsGitsCount) {
  EXPECT_EQ(pack::parse_count("3"), 3u);
  EXPECT_EQ(pack::parse_count(" +12\n"), 12u);
  EXPECT_EQ(pack::parse_count("4294967295"), 4294967295u);
  EXPECT_EQ(pack::parse_count("4294967296"), 0u);
  EXPECT_EQ(pack::parse_count("-1"), 0u);
  EXPECT_EQ(pack::parse_count("many"), 0u);
  EXPECT_EQ(pack::parse_count(""), 0u);
}

}  // namespace
}  // namespace pack_test
