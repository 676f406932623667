#include "claude/signin.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <re2/re2.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/build_settings.h"
#include "base/child_keeper.h"
#include "base/fatal.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "sessions/runner.h"

namespace claude {

namespace {

constexpr std::size_t kReadSize = 8192;
constexpr std::string_view kPressEnter = "Press Enter";
constexpr std::string_view kStoreToken = "Store this token";
constexpr auto kHangUpGrace = std::chrono::milliseconds(500);

std::atomic<OutputWipedHook> output_wiped_hook{nullptr};

const RE2& compiled(const std::string& pattern, const char* what) {
  // Leaked on purpose: the patterns live until the process ends, and no destructor may race a
  // sign-in that is still running when the process exits.
  auto* regex = new RE2(pattern);
  if (!regex->ok()) base::fatal(std::string("the ") + what + " pattern does not compile");
  return *regex;
}

using base::UniqueFd;

std::string last_os_error() { return base::os_error_text(errno); }

// A terminal pair: `controller` is ours, `child_side` becomes the child's standard streams.
// Both are close-on-exec, so no other program that this process starts meanwhile inherits them.
struct Terminal {
  UniqueFd controller;
  UniqueFd child_side;
};

base::Result<Terminal> open_terminal(unsigned short rows, unsigned short columns) {
  Terminal terminal;
  terminal.controller = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (terminal.controller.get() < 0) return base::err(last_os_error());
  if (::grantpt(terminal.controller.get()) != 0 || ::unlockpt(terminal.controller.get()) != 0) {
    return base::err(last_os_error());
  }
  std::array<char, 128> name{};
  if (int failed = ::ptsname_r(terminal.controller.get(), name.data(), name.size()); failed != 0) {
    return base::err(base::os_error_text(failed));
  }
  terminal.child_side = UniqueFd(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (terminal.child_side.get() < 0) return base::err(last_os_error());
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  if (::ioctl(terminal.child_side.get(), TIOCSWINSZ, &size) != 0) return base::err(last_os_error());
  return terminal;
}

// The sign-in's environment: this process's own, with PATH and TERM set on top.
std::vector<std::string> sign_in_environment() {
  return base::child_environment({{"PATH", sessions::login_path_value()}, {"TERM", "xterm-256color"}});
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void become_sign_in(pid_t parent, int terminal, int report, char* const* argv,
                                 char* const* envp) {
  ::setsid();
  // Ends with the app: the thread that forks it reads its output and ends it before it returns.
  base::die_with_parent(parent);
  ::ioctl(terminal, TIOCSCTTY, 0);
  for (int stream = 0; stream < 3; ++stream) ::dup2(terminal, stream);  // clears close-on-exec
  // A fresh program starts with every signal at its default and none blocked.
  struct sigaction fresh {};
  fresh.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &fresh, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve("/bin/sh", argv, envp);
  int failure = errno;
  (void)!::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// Starts "/bin/sh -c 'exec claude setup-token'" on the child side; answers its process id or the
// system's error text.
base::Result<pid_t> spawn_sign_in(int terminal) {
  std::vector<std::string> args = {"/bin/sh", "-c", "exec claude setup-token"};
  std::vector<std::string> env = sign_in_environment();
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::err(last_os_error());
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return base::err(last_os_error());
  if (pid == 0) become_sign_in(parent, terminal, report_write.get(), argv.data(), envp.data());

  // The pipe closes on exec: no bytes means the program started; otherwise exec's error number.
  report_write.reset();
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return base::err(base::os_error_text(failure));
  }
  return pid;
}

// Hangs up on the child (and what it started in its session), gives it a short while, then
// kills it; reaps it either way.
void end_child(pid_t pid) {
  if (::kill(-pid, SIGHUP) != 0) (void)::kill(pid, SIGHUP);
  auto deadline = std::chrono::steady_clock::now() + kHangUpGrace;
  while (true) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Decodes the whole output into `text`, reusing its memory; grows it only through a fresh
// buffer after wiping the old one, so no copy of the output is left in freed memory.
void decode_into(std::string& text, std::string_view output) {
  std::size_t most = output.size() * 3;  // each invalid byte may become U+FFFD, three bytes
  if (text.capacity() < most) {
    wipe_string(text);
    std::string larger;
    larger.reserve(most);
    text.swap(larger);
  }
  text.clear();
  base::append_utf8_lossy(text, output);
}

bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

// The read loop: reads until the output ends (or a read fails), or until both a token and
// "Store this token" are in it; answers the prompt once.
void read_sign_in(int controller, Secret& output) {
  std::array<char, kReadSize> chunk{};  // zeroed once, then reused
  std::string decoded;
  bool answered = false;
  while (true) {
    ssize_t got = ::read(controller, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of the output (EIO once the child side is closed) or a failure
    output.append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    decode_into(decoded, output.view());
    if (!answered && contains(decoded, kPressEnter)) {
      const char enter = '\r';
      (void)!::write(controller, &enter, 1);
      answered = true;  // also when the write failed: never a second carriage return
    }
    bool done = contains(decoded, kStoreToken) && find_oauth_token(decoded).has_value();
    if (done) break;
  }
  sodium_memzero(chunk.data(), chunk.size());
  wipe_string(decoded);
}

std::optional<Secret> token_in(const Secret& output) {
  std::string decoded;
  decode_into(decoded, output.view());
  std::optional<Secret> token = find_oauth_token(decoded);
  wipe_string(decoded);
  return token;
}

}  // namespace

const RE2& ansi_escape_regex() {
  static const RE2& regex = compiled(std::string(kAnsiEscapePattern), "terminal escape");
  return regex;
}

const RE2& oauth_token_regex() {
  static const RE2& regex =
      compiled(RE2::QuoteMeta(std::string(base::build::claude_token_prefix)) + "[A-Za-z0-9_-]{40,}",
               "token");
  return regex;
}

std::optional<Secret> find_oauth_token(std::string_view text) {
  const RE2& escapes = ansi_escape_regex();
  const RE2& token = oauth_token_regex();

  // The text without its escapes, built in memory reserved up front (it can only shrink), so it
  // is never copied on the way and can be wiped whole.
  std::string cleaned;
  cleaned.reserve(text.size());
  re2::StringPiece input(text.data(), text.size());
  std::size_t at = 0;
  re2::StringPiece match;
  while (at < text.size() && escapes.Match(input, at, text.size(), RE2::UNANCHORED, &match, 1)) {
    std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    cleaned.append(text.substr(at, start - at));
    at = start + std::max<std::size_t>(match.size(), 1);
  }
  if (at < text.size()) cleaned.append(text.substr(at));

  std::optional<Secret> found;
  re2::StringPiece hit;
  if (token.Match(re2::StringPiece(cleaned.data(), cleaned.size()), 0, cleaned.size(),
                  RE2::UNANCHORED, &hit, 1)) {
    found.emplace(std::string_view(hit.data(), hit.size()));
  }
  wipe_string(cleaned);
  return found;
}

base::Result<Secret> run_setup_token() {
  auto terminal = open_terminal(kSignInRows, kSignInColumns);
  if (!terminal) return std::move(terminal).take_error();

  base::Result<pid_t> child = spawn_sign_in(terminal->child_side.get());
  // Only the child keeps the child side open, so its end shows as the end of reading.
  terminal->child_side.reset();
  if (!child) return base::err("Claude Code could not start: " + child.error());

  // The controlling side serves as both the reader and the writer.
  const int controller = terminal->controller.get();
  Secret output;
  read_sign_in(controller, output);
  std::optional<Secret> token = token_in(output);  // the first token anywhere in the output

  output.wipe();
  if (OutputWipedHook hook = output_wiped_hook.load()) hook(output.view());
  output.release();

  end_child(*child);
  terminal->controller.reset();

  if (!token) return base::err(kNotFinished);
  return std::move(*token);
}

void set_output_wiped_hook(OutputWipedHook hook) { output_wiped_hook.store(hook); }

}  // namespace claude
