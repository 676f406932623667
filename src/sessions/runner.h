// The login-shell command runner: one-line commands of "/bin/sh" with the PATH that the user's
// login shell sets up. Every call blocks until the child has ended; run it on blocking threads
// or scan workers, never on the main thread. Safe on any thread, also concurrently.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/result.h"

namespace sessions {

// The login shell's PATH, computed by login_path() on the first call in the process and never
// again; concurrent first callers wait for that one computation.
const std::string& login_path_value();

// Asks the login shell (SHELL, else "/bin/zsh") for its PATH with `-lc 'printf %s "$PATH"'`;
// falls back to this process's PATH, then to the empty text. Never fails.
std::string login_path();

// A line ready to start: "/bin/sh" "-c" line, PATH set to the login PATH, in cwd if given.
using PreparedCommand = base::ProcessSpec;

PreparedCommand prepare_shell(const std::string& line,
                              const std::optional<std::filesystem::path>& cwd);

// Runs `line`; success is exit code 0. Success gives standard output decoded (U+FFFD for invalid
// sequences) with trailing white space removed; failure gives standard error decoded and trimmed
// at both ends, or the OS error text when the command could not be started.
base::Result<std::string> run_shell(const std::string& line,
                                    const std::optional<std::filesystem::path>& cwd = std::nullopt);

// As run_shell, but success gives standard output's raw bytes, untouched.
base::Result<std::string> run_shell_bytes(const std::string& line,
                                          const std::optional<std::filesystem::path>& cwd = std::nullopt);

// `value` as one single-quoted "/bin/sh" word: every ' becomes '\'' and nothing else changes.
std::string shell_quote(std::string_view value);

}  // namespace sessions
