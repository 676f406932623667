/*
 * Checks how the Claude command-line tool and its sign-in are probed, with fake tools steered by
 * environment variables. The fixture makes a temporary folder serve as HOME and hold the call log.
 * A test sets up a script, a credentials file or a keychain flag, runs the probe, then compares
 * the whole status and in some cases the exact commands run. The last test drives the same probe
 * as a task on a runtime and reads its JSON answer through a promise.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "claude/status.h"
#include "fake_claude.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"

namespace claude_test {
namespace {

namespace fs = std::filesystem;
using claude::ClaudeStatus;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

class StatusTest : public ::testing::Test {
 protected:
  // The two null values start a test with no fake claude and no keychain item, so a default probe
  // finds nothing until the test adds something.
  StatusTest()
      : home_env_("HOME", (dir_ / "home").c_str()),
        log_env_("BRIVET_FAKE_LOG", (dir_ / "calls.log").c_str()),
        claude_env_("BRIVET_FAKE_CLAUDE", nullptr),
        keychain_env_("BRIVET_FAKE_KEYCHAIN", nullptr) {
    fs::create_directories(dir_ / "home");
  }

  // Makes `claude --version` run `body`.
  void claude_prints(const std::string& body) {
    // A second call in one test overwrites the script, and emplace destroys the old override
    // before it makes the new one, so overrides do not pile up.
    write_script(dir_ / "claude.sh", body);
    claude_.emplace("BRIVET_FAKE_CLAUDE", (dir_ / "claude.sh").c_str());
  }
  fs::path credentials() const { return dir_ / "home/.claude/.credentials.json"; }
  std::string calls() const { return read_file(dir_ / "calls.log"); }

  // Compared as a whole with the log, so a missing, extra or reordered call fails the test.
  static constexpr const char* kBothCalls =
      "claude --version\nsecurity find-generic-password -s Claude Code-credentials\n";

  // Must stay the first member: the variables below are built from its path, and members are built
  // in declaration order and destroyed in reverse.
  TempDir dir_;
  ScopedEnv home_env_, log_env_, claude_env_, keychain_env_;
  std::optional<ScopedEnv> claude_;
};

TEST(FirstWord, SkipsUnicodeWhiteSpaceAndTakesThePieceBeforeTheNext) {
  struct Case {
    std::string output;
    std::optional<std::string> word;
  } cases[] = {
      {"2.1.4 (Claude Code)", "2.1.4"},
      {"\n\n   \t2.1.4 (Claude Code)\nmore", "2.1.4"},
      {"\v\f\r1.0", "1.0"},
      {"\u2003\u00a01.0.0\u3000extra", "1.0.0"},  // em space, no-break space, ideographic space
      {"x\u0085y", "x"},                          // next line
      {"caf\u00e9", "caf\u00e9"},
      {"", std::nullopt},
      {" \t\n\u2028 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(claude::first_word(c.output), c.word) << c.output;
}

TEST(StatusJson, KeepsItsKeysInOrderWithANullVersion) {
  EXPECT_EQ(claude::claude_status_json(ClaudeStatus{}),
            R"({"installed":false,"version":null,"signedIn":false})");
  EXPECT_EQ(claude::claude_status_json(ClaudeStatus{true, "2.1.4", true}),
            R"({"installed":true,"version":"2.1.4","signedIn":true})");
}

TEST_F(StatusTest, TheVersionIsTheFirstWordOfASuccessfulRun) {
  // The script exits with 9 unless its first argument is --version, so a version in the status
  // also proves the argument. The doubled backslashes leave the escapes for the shell's printf,
  // which puts two blank lines before the version.
  claude_prints("[ \"$1\" = --version ] || exit 9\nprintf '\\n\\n   2.1.4 (Claude Code)\\nbuild 7\\n'\n");
  EXPECT_EQ(claude::probe_claude_status(), (ClaudeStatus{true, "2.1.4", false}));
  EXPECT_EQ(calls(), kBothCalls);
}

// Four ways to have no version: good output with a failing exit code, only white space, no output
// at all, and a shell that ends by a signal and so has no exit code.
TEST_F(StatusTest, ANonZeroExitOrOnlyWhiteSpaceIsNoVersion) {
  for (const char* body : {"printf '2.1.4 (Claude Code)\\n'; exit 1\n", "printf ' \\n\\t \\n'\n",
                           "exit 0\n", "kill -TERM $$\n"}) {
    claude_prints(body);
    EXPECT_EQ(claude::probe_claude_status(), ClaudeStatus{}) << body;
  }
}

TEST_F(StatusTest, TheCredentialsFileSignsInWithoutClaude) {
  write_file(credentials(), "{}");
  EXPECT_EQ(claude::probe_claude_status(), (ClaudeStatus{false, std::nullopt, true}));
  EXPECT_EQ(calls(), kBothCalls);  // the tool was still asked
}

// Existence is what counts, not the kind of entry or what it holds.
TEST_F(StatusTest, AFolderAtTheCredentialsPathCounts) {
  fs::create_directories(credentials());
  EXPECT_TRUE(claude::probe_claude_status().signed_in);
}

// The check follows the link: the same link gives false while its target is missing and true once
// the target is written.
TEST_F(StatusTest, ALinkCountsOnlyWhenItLeadsSomewhere) {
  fs::create_directories(credentials().parent_path());
  fs::create_symlink(dir_ / "missing.json", credentials());
  EXPECT_FALSE(claude::probe_claude_status().signed_in);
  write_file(dir_ / "missing.json", "{}");
  EXPECT_TRUE(claude::probe_claude_status().signed_in);
}

TEST_F(StatusTest, TheKeychainItemSignsInWithoutTheFile) {
  ScopedEnv keychain("BRIVET_FAKE_KEYCHAIN", "1");
  EXPECT_EQ(claude::probe_claude_status(), (ClaudeStatus{false, std::nullopt, true}));
}

TEST_F(StatusTest, WithoutHomeTheAccountsFolderIsLookedAtAndBothToolsStillRun) {
  ScopedEnv home("HOME", nullptr);
  bool account_has_file = false;
  // The probe then looks in the real account's home, whose contents differ between machines, so
  // the expected answer is worked out here. It stays false when the account has no entry or an
  // empty folder.
  if (passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    struct stat info {};
    account_has_file =
        ::stat((fs::path(entry->pw_dir) / ".claude/.credentials.json").c_str(), &info) == 0;
  }
  EXPECT_EQ(claude::probe_claude_status(), (ClaudeStatus{false, std::nullopt, account_has_file}));
  EXPECT_EQ(calls(), kBothCalls);
}

// The command's body as the matcher runs it, and its answer when the runtime has stopped taking
// blocking work (the probe is cancelled): the all-false status.
TEST_F(StatusTest, TheTaskAnswersTheProbeOrAllFalseWhenCancelled) {
  write_file(credentials(), "{}");
  claude_prints("echo 3.0.0\n");
  auto run = [](shell::Runtime& blocking_on) {
    // The callback holds its own share of the promise, because it is run by a task on the runtime
    // and must not depend on this lambda's locals.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    shell::Answer answer([done](bool ok, std::string body) { done->set_value({ok, body}); });
    // The task itself runs on the global runtime in both rounds. Only the blocking probe goes to
    // `blocking_on`, so a stopped one cancels the probe while the task can still answer.
    shell::Runtime::global().spawn(claude::read_claude_status_on(blocking_on, answer));
    auto future = done->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  };
  EXPECT_EQ(run(shell::Runtime::global()),
            (std::pair<bool, std::string>{true, R"({"installed":true,"version":"3.0.0","signedIn":true})"}));

  // The script and the credentials file are still in place, so the all-false body shows that the
  // probe did not run. The answer still counts as ok.
  shell::Runtime stopped(shell::Runtime::Options{.workers = 1});
  stopped.shutdown();
  EXPECT_EQ(run(stopped), (std::pair<bool, std::string>{
                              true, R"({"installed":false,"version":null,"signedIn":false})"}));
}

}  // namespace
}  // namespace claude_test
