// Starting local programs directly (no shell in between), from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base {

// What to start. `program` is a path, or a bare name looked up in the child's PATH (after
// `env_set` is applied). `args` are the arguments after the program name. The child starts
// from this process's environment with `env_set` applied (each name replaced or added), in
// `cwd` when given, else in this process's current folder.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::optional<std::filesystem::path> cwd;
};

// How a waited-for child ended and what it wrote.
struct ProcessOutput {
  std::optional<int> exit_code;  // set when it exited normally
  int signal = 0;                // the signal that ended it, when it did not exit (0: unknown)
  std::string out;               // standard output, byte for byte
  std::string err;               // standard error, byte for byte
  bool succeeded() const { return exit_code && *exit_code == 0; }
};

// This process's environment as NAME=value lines with `env_set` applied: each name replaced
// where it stands or added at the end, a name given twice taking the last value. Any thread.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env_set);

// Runs `spec` with standard input reading as empty and both output streams captured in memory
// without limit, and waits for it to end (no time-out). A child that cannot be started (program
// missing, working folder missing or not a folder, a NUL in a text) fails with os_error_text
// before anything runs. The child, and whatever it starts in its process group, ends with this
// process (child_keeper.h). Blocks the calling thread; safe on any thread, also concurrently.
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// Starts `spec` with this process's standard streams and does not wait for it; the child is
// reaped in the background so that no zombie remains. Fails with os_error_text when it cannot
// be started. Safe on any thread.
Result<void> spawn_detached(const ProcessSpec& spec);

}  // namespace base
