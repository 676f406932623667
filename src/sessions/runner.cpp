/*
 * Runs command lines with "/bin/sh" under the PATH of the user's login shell. The login shell
 * itself is asked for that PATH only; prepare_shell puts the stored answer into each command, and
 * the run functions start it and turn the outcome into text or an error.
 */
#include "sessions/runner.h"

#include <cstdlib>
#include <mutex>

#include "base/text.h"

namespace sessions {

namespace {

// An environment variable's value when it is set and valid UTF-8 (empty included).
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

base::Result<base::ProcessOutput> run_prepared(const std::string& line,
                                               const std::optional<std::filesystem::path>& cwd) {
  return base::run_process(prepare_shell(line, cwd));
}

// The exit code is not part of the error, so a command that fails silently gives an empty message.
// The trimmed text is copied before the decoded temporary it points into goes away.
base::Error failure_of(const base::ProcessOutput& output) {
  return base::err(std::string(base::trim_white_space(base::decode_utf8_lossy(output.err))));
}

}  // namespace

std::string login_path() {
  // An unset or non-UTF-8 SHELL leads to the default; one that is set but empty is used as it
  // stands.
  std::string shell = unicode_env("SHELL").value_or("/bin/zsh");
  auto run = base::run_process(base::ProcessSpec{shell, {"-lc", "printf %s \"$PATH\""}, {}, std::nullopt});
  if (run) {
    std::string printed = base::decode_utf8_lossy(run->out);
    if (!printed.empty()) return printed;
  }
  return unicode_env("PATH").value_or("");
}

const std::string& login_path_value() {
  // Both statics live until the process ends, so the returned reference stays valid for callers.
  static std::once_flag once;
  static std::string value;
  std::call_once(once, [] { value = login_path(); });
  return value;
}

PreparedCommand prepare_shell(const std::string& line,
                              const std::optional<std::filesystem::path>& cwd) {
  // The first command prepared in the process also waits here for the login shell to answer.
  return PreparedCommand{"/bin/sh", {"-c", line}, {{"PATH", login_path_value()}}, cwd};
}

base::Result<std::string> run_shell(const std::string& line, const std::optional<std::filesystem::path>& cwd) {
  auto run = run_prepared(line, cwd);
  if (!run) return std::move(run).take_error();
  if (!run->succeeded()) return failure_of(*run);
  std::string out = base::decode_utf8_lossy(run->out);
  // Trimming only shortens the end, so the trimmed size is the new length: "main\n" goes from 5
  // bytes to 4 in place.
  out.resize(base::trim_end_white_space(out).size());
  return out;
}

base::Result<std::string> run_shell_bytes(const std::string& line,
                                          const std::optional<std::filesystem::path>& cwd) {
  auto run = run_prepared(line, cwd);
  if (!run) return std::move(run).take_error();
  if (!run->succeeded()) return failure_of(*run);
  return std::move(run->out);
}

std::string shell_quote(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      // Closes the quoted word, adds an escaped quote and opens the word again: it's becomes
      // 'it'\''s'. An empty value still gives the word ''.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace sessions
