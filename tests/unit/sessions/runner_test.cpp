/*
 * Tests the code that finds the PATH of the user's login shell and runs command lines through
 * /bin/sh with it. The login shell is replaced by small scripts named in SHELL, so the tests
 * decide what it prints and how it exits. Later tests start real child processes and compare the
 * trimmed and the byte-exact ways of running a line, which must report failures alike. The last
 * test covers quoting by sending a value through the shell and back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sessions/runner.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Writes an executable script and returns its path. Calling it again with the same name overwrites
// the file, which is how each case below swaps the shell's behaviour.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  testing_support::write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(LoginPath, TakesWhatTheLoginShellPrints) {
  TempDir dir;
  ScopedEnv path("PATH", "/app/bin");
  struct Case {
    std::string name, body, expected;
  };
  // Printing nothing gives the PATH set above, while an exit code of 3 does not matter once
  // something was printed. The byte written as \377 is not valid UTF-8 and becomes U+FFFD, three
  // bytes long. That literal is split before "b" because a hex escape would otherwise swallow the
  // letter as one more digit.
  const std::vector<Case> cases = {
      // The shell is asked with exactly these two arguments.
      {"plain", "[ \"$1\" = -lc ] && [ \"$2\" = 'printf %s \"$PATH\"' ] && printf %s /login/bin", "/login/bin"},
      {"greeting stays", "echo 'Welcome!'; printf %s /login/bin", "Welcome!\n/login/bin"},
      {"untrimmed", "printf ' /login/bin \\n'", " /login/bin \n"},
      {"non-zero exit still counts", "printf %s /login/bin; exit 3", "/login/bin"},
      {"prints nothing", "exit 0", "/app/bin"},
      {"invalid bytes replaced", "printf '/a\\377b'", "/a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    ScopedEnv shell("SHELL", script(dir, "shell", c.body).c_str());
    EXPECT_EQ(sessions::login_path(), c.expected) << c.name;
  }
}

TEST(LoginPath, FallsBackToTheAppsPath) {
  {
    ScopedEnv shell("SHELL", "");  // empty: cannot be started
    ScopedEnv path("PATH", "/app/bin");
    EXPECT_EQ(sessions::login_path(), "/app/bin");
  }
  {
    ScopedEnv shell("SHELL", "/nonexistent/shell");
    ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(sessions::login_path(), "");
  }
  {
    ScopedEnv shell("SHELL", "/nonexistent/shell");
    ScopedEnv path("PATH", "");
    EXPECT_EQ(sessions::login_path(), "");
  }
  // Where zsh is installed it would really run and print that machine's own path, so no fixed
  // value could be expected.
  if (!std::filesystem::exists("/bin/zsh")) {
    ScopedEnv shell("SHELL", nullptr);  // unset: /bin/zsh, missing on this machine
    ScopedEnv path("PATH", "/app/bin");
    EXPECT_EQ(sessions::login_path(), "/app/bin");
  }
}

// Only the prepared command is looked at; nothing is started. The line stays one argument after
// -c, so its quotes are left for sh to interpret.
TEST(ShellCommand, RunsShWithTheLoginPathInTheGivenFolder) {
  auto command = sessions::prepare_shell("echo 'a b'", std::filesystem::path("/tmp"));
  EXPECT_EQ(command.program, "/bin/sh");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-c", "echo 'a b'"}));
  ASSERT_EQ(command.env_set.size(), 1u);
  EXPECT_EQ(command.env_set[0].first, "PATH");
  EXPECT_EQ(command.env_set[0].second, sessions::login_path_value());
  EXPECT_EQ(command.cwd, std::filesystem::path("/tmp"));
  EXPECT_FALSE(sessions::prepare_shell("true", std::nullopt).cwd.has_value());
}

TEST(RunShell, ChildSeesTheLoginPath) {
  auto out = sessions::run_shell("printf %s \"$PATH\"");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, sessions::login_path_value());
}

TEST(RunShell, SucceedsWithTrailingWhiteSpaceRemoved) {
  TempDir dir;
  auto out = sessions::run_shell("pwd", dir.path());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir.path().string());
  auto blanks = sessions::run_shell("printf '  lead\\n\\n\\t'");
  ASSERT_TRUE(blanks.ok());
  // Line feeds and tabs at the end go, but leading blanks are part of the result.
  EXPECT_EQ(*blanks, "  lead");
}

TEST(RunShell, FailsWithTrimmedStandardError) {
  struct Case {
    std::string line, error;
  };
  // The error is standard error alone, trimmed at both ends; what went to standard output is
  // dropped. A child killed by a signal has no exit code of its own but still counts as failed,
  // here with an empty error.
  const std::vector<Case> cases = {
      {"exit 1", ""},
      {"echo out; printf '  it broke \\n' >&2; exit 2", "it broke"},
      {"echo partial; kill -KILL $$", ""},
      {"printf 'bad \\377' >&2; exit 1", "bad \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto out = sessions::run_shell(c.line);
    ASSERT_FALSE(out.ok()) << c.line;
    EXPECT_EQ(out.error(), c.error) << c.line;
    auto bytes = sessions::run_shell_bytes(c.line);
    ASSERT_FALSE(bytes.ok()) << c.line;
    EXPECT_EQ(bytes.error(), c.error) << c.line;
  }
}

// The error is the system's text for ENOENT, error number 2, and not something that sh printed.
TEST(RunShell, MissingFolderFailsBeforeAnythingRuns) {
  TempDir dir;
  auto out = sessions::run_shell("touch ran", dir / "missing");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  auto bytes = sessions::run_shell_bytes("touch ran", dir / "missing");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "No such file or directory (os error 2)");
}

TEST(RunShellBytes, ReturnsOutputByteForByte) {
  auto out = sessions::run_shell_bytes("printf 'a\\000\\377b\\n\\n'");
  ASSERT_TRUE(out.ok()) << out.error();
  // The length is given because the text holds a zero byte, at which a plain literal would end
  // after "a". The six bytes are a, 0, FF, b and two line feeds, so nothing is trimmed or
  // replaced.
  EXPECT_EQ(*out, std::string("a\0\xFF" "b\n\n", 6));
}

TEST(ShellQuote, MakesOneSingleQuotedWord) {
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote is
  // added and the word is opened again: 'it' then \' then 's', nine characters for four.
  EXPECT_EQ(sessions::shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(sessions::shell_quote("it's").size(), 9u);
  EXPECT_EQ(sessions::shell_quote(""), "''");
  EXPECT_EQ(sessions::shell_quote("$HOME `id`\n\\"), "'$HOME `id`\n\\'");
  // What the shell makes of it is the value itself.
  const std::string tricky = "a'b $(echo no) `x` \"q\" \\n\nend'";
  // The byte-exact call is used so that neither trimming nor replacement can hide a difference.
  auto echoed = sessions::run_shell_bytes("printf %s " + sessions::shell_quote(tricky));
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(*echoed, tricky);
}

}  // namespace
