/*
 * Runs the setup-token sign-in against small shell scripts that play claude on a terminal, and
 * checks which token is taken, what is typed back, and that the child process is gone. Each test
 * writes its script through fake and calls sign_in; the scripts leave their process id and what
 * they read in a temporary folder for the test to inspect. A hook reports the output buffer after
 * it has been wiped, through two globals that the fixture resets before each test.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/build_settings.h"
#include "claude/signin.h"
#include "fake_claude.h"
#include "sessions/runner.h"
#include "support/temp_dir.h"

namespace claude_test {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::atomic<std::size_t> wiped_size{0};
std::atomic<bool> wiped_all_zero{false};

// For an empty output the flag stays true, so a test that must prove a wipe also checks that the
// size is above zero.
void observe_wipe(std::string_view output) {
  bool zero = true;
  for (char c : output) zero = zero && c == 0;
  wiped_size = output.size();
  wiped_all_zero = zero;
}

const std::string kToken = std::string(base::build::claude_token_prefix) +
                           "Ab3_-xYz9Qw8Er7Ty6Ui5Op4As3Df2Gh1Jk0LmNoPqRsTuVwXyZ0123";

class SignInTest : public ::testing::Test {
 protected:
  SignInTest()
      : dir_env_("BRIVET_FAKE_DIR", dir_.path().c_str()),
        claude_env_("BRIVET_FAKE_CLAUDE", (dir_ / "claude.sh").c_str()) {
    wiped_size = 0;
    wiped_all_zero = false;
    claude::set_output_wiped_hook(observe_wipe);
  }
  ~SignInTest() override { claude::set_output_wiped_hook(nullptr); }

  // The fake `claude setup-token`: records its process id first, then runs `body`.
  void fake(const std::string& body) {
    // The id recorded is that of the shell, and an "exec" in the body keeps it, so child_gone also
    // covers the program that replaces the shell. A first argument other than setup-token exits
    // with 9.
    write_script(dir_ / "claude.sh", "[ \"$1\" = setup-token ] || exit 9\necho $$ > \"$BRIVET_FAKE_DIR/pid\"\n" + body);
  }
  std::string recorded(const std::string& name) const { return read_file(dir_ / name); }

  // The fake's process is gone (ended and reaped).
  bool child_gone() const {
    std::string pid = recorded("pid");
    if (pid.empty()) return true;
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that has not
    // been reaped still does, so ESRCH proves both.
    return ::kill(std::stoi(pid), 0) != 0 && errno == ESRCH;
  }

  base::Result<claude::Secret> sign_in() { return claude::run_setup_token(); }

  TempDir dir_;
  ScopedEnv dir_env_, claude_env_;
};

std::string value_of(const base::Result<claude::Secret>& result) {
  return result ? std::string(result->view()) : "error: " + result.error();
}

TEST_F(SignInTest, AnswersThePromptOnceAndTakesTheTokenOnceItIsToBeStored) {
  // The prompt arrives cut in two and is then repeated, yet it may be answered only once. dd takes
  // that one byte, and the final cat would record anything typed later. The token is broken after
  // 30 characters by a colour code and a carriage return, and must still come out whole.
  fake(R"SH(d="$BRIVET_FAKE_DIR"
printf '%s\n%s\n%s\n' "$TERM" "$(stty size)" "$PATH" > "$d/seen"
stty raw -echo
printf '\033[1mWelcome to Claude Code\033[0m\r\n'
printf 'Press En'
sleep 0.3
printf 'ter to continue\r\n'
printf 'Press Enter to continue\r\n'
dd bs=1 count=1 of="$d/stdin" 2>/dev/null
printf 'Your token:\r\n\033[32m)SH" + kToken.substr(0, 30) + R"SH(\033[0m\r)SH" + kToken.substr(30) + R"SH(\r\n'
sleep 0.3
printf 'Store this token somewhere safe.\r\n'
exec cat >> "$d/stdin"
)SH");
  auto token = sign_in();
  EXPECT_EQ(value_of(token), kToken);
  EXPECT_EQ(recorded("stdin"), "\r");  // exactly one carriage return, nothing after it
  // The script saw a terminal of 60 rows and 1000 columns, and the login PATH.
  EXPECT_EQ(recorded("seen"), "xterm-256color\n60 1000\n" + sessions::login_path_value() + "\n");
  EXPECT_TRUE(child_gone());
  EXPECT_GT(wiped_size.load(), 0u);
  EXPECT_TRUE(wiped_all_zero.load());
}

TEST_F(SignInTest, NothingFollowsTheOneCarriageReturnWhileThePromptStaysInTheOutput) {
  // cat listens for one second after the answer. The --foreground option keeps it in the
  // terminal's foreground group, without which it could not read from the terminal.
  fake(R"SH(d="$BRIVET_FAKE_DIR"
stty raw -echo
printf 'Press Enter to continue\r\n'
dd bs=1 count=1 of="$d/stdin" 2>/dev/null
printf 'Opening the browser\r\n'
timeout --foreground 1 cat >> "$d/stdin"
printf ')SH" + kToken + R"SH(\r\nStore this token\r\n'
)SH");
  EXPECT_EQ(value_of(sign_in()), kToken);
  EXPECT_EQ(recorded("stdin"), "\r");
}

TEST_F(SignInTest, ATokenPrintedInTwoPiecesIsTakenWhole) {
  // The first piece alone is already long enough to pass for a token.
  const std::size_t cut = base::build::claude_token_prefix.size() + 45;
  // The pause makes the two pieces likely to arrive in separate reads, so taking the token at the
  // first match would lose its end.
  fake("printf '" + kToken.substr(0, cut) + "'\nsleep 0.3\nprintf '" + kToken.substr(cut) +
       "\\r\\n'\nprintf 'Store this token\\r\\n'\n");
  EXPECT_EQ(value_of(sign_in()), kToken);
}

TEST_F(SignInTest, StoreThisTokenAloneKeepsReadingUntilATokenFollows) {
  // The reverse of the usual order. The script then sleeps for 30 seconds, so returning within 10
  // shows that the sign-in does not wait for the child to end by itself.
  fake("printf 'Store this token somewhere safe.\\r\\n'\nsleep 0.3\nprintf '" + kToken +
       "\\r\\n'\nexec sleep 30\n");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(value_of(sign_in()), kToken);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(child_gone());
}

TEST_F(SignInTest, AChildThatIgnoresTheHangUpIsKilled) {
  // An ignored signal stays ignored across exec, so sleep does not react to the hang-up either and
  // has to be killed.
  fake("trap '' HUP\nprintf '" + kToken + "\\r\\nStore this token\\r\\n'\nexec sleep 30\n");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(value_of(sign_in()), kToken);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(child_gone());
}

TEST_F(SignInTest, TheFirstTokenOfTheWholeOutputIsTaken) {
  const std::string other = std::string(base::build::claude_token_prefix) + std::string(50, 'Q');
  // Bytes that are not valid UTF-8 stand on both sides of the first token and must not hide it.
  // The second token is complete too, but comes later.
  fake("printf '\\377\\376" + kToken + " \\303(\\r\\n'\nsleep 0.1\nprintf '" + other +
       "\\r\\nStore this token\\r\\n'\n");
  EXPECT_EQ(value_of(sign_in()), kToken);
  EXPECT_TRUE(wiped_all_zero.load());
}

TEST_F(SignInTest, OutputThatEndsWithoutATokenDidNotFinish) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"exits at once", "exit 0\n"},
      {"store without a token", "printf 'Store this token\\r\\n'\nsleep 0.2\nexit 0\n"},
      {"too short a token", "printf '" + kToken.substr(0, 13 + 39) + "\\r\\nStore this token\\r\\n'\n"},
  };
  // The third case prints 52 characters of the token (13 + 39), too few to be accepted even though
  // the store line follows.
  for (const auto& c : cases) {
    fake(c.body);
    EXPECT_EQ(value_of(sign_in()), std::string("error: ") + claude::kNotFinished) << c.what;
    EXPECT_TRUE(child_gone()) << c.what;
  }
}

TEST_F(SignInTest, WithoutClaudeTheShellsComplaintHoldsNoToken) {
  // With the variable gone, the fake claude prints "not found" and exits with 127, as a shell does
  // for a missing program.
  ScopedEnv no_claude("BRIVET_FAKE_CLAUDE", nullptr);
  EXPECT_EQ(value_of(sign_in()), std::string("error: ") + claude::kNotFinished);
  EXPECT_TRUE(wiped_all_zero.load());
  EXPECT_GT(wiped_size.load(), 0u);  // the complaint was read, then overwritten
}

}  // namespace
}  // namespace claude_test
