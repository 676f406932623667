// Children that end with this process. A program that this process waits for (git, tar, the
// sign-in's shell) must not go on running when the process is killed: each such child asks the
// kernel for SIGKILL once the thread that forked it ends, and runs in a process group of its own
// that a small keeper process kills, with everything the child started in it (tar in a shell
// pipeline, say), as soon as this process is gone however it ended.
//
// The death signal follows the forking *thread*: a child must be forked by a thread that waits
// for it to end (run_process does), never by one that may end first.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/result.h"

namespace base {

// What the child's standard streams become: a descriptor, or -1 for /dev/null (input) or this
// process's own stream (output and error).
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts and executes `program` (a path) with `argv` and `envp`, in `cwd` when it is not null, in
// a process group of its own that the keeper ends with this process. The child starts with no
// blocked signals and with SIGPIPE and SIGCHLD at their defaults. Fails with the OS error's
// display text when the child could not be made or the program not executed. Any thread that
// waits for the child afterwards.
Result<pid_t> spawn_kept(const char* program, char* const* argv, char* const* envp, const char* cwd,
                         ChildStreams streams);

// Waits until the child `pid` from spawn_kept has ended, releases its group from the keeper
// and reaps it; answers its wait status, none when it cannot be had (reaped elsewhere, or SIGCHLD
// ignored).
std::optional<int> wait_kept(pid_t pid);

// In a child forked by this process, before it executes anything (async-signal-safe): SIGKILL
// once the forking thread ends, and an end at once when `parent` is already gone.
void die_with_parent(pid_t parent) noexcept;

}  // namespace base
