// The command matcher: routes the page's 20 commands to their implementations.
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/runtime.h"

namespace brivet {

// Quick commands run at once on the main thread and answer before the matcher returns; task
// commands run as a task on the shared async runtime and answer when it ends.
enum class CommandKind { Quick, Task };

// One name of the command table, with exactly one of `quick` and `task` set (an entry with
// neither would be treated by the matcher as not handled).
struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  // Main thread: reads the arguments, does the work and answers the call.
  void (*quick)(shell::App& app, const shell::Call& call) = nullptr;
  // The task's body: reads the arguments first, then works and answers. Runtime worker threads.
  shell::Task (*task)(shell::App& app, shell::Call call) = nullptr;

  bool built() const { return quick != nullptr || task != nullptr; }
};

// The table entry whose name is exactly `name` (bytes, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// The shell's command handler. Main thread (the shell delivers calls there). Answers whether the
// name is one of the system's commands: a quick command has run and answered when this returns; a
// task command has been spawned on the shared async runtime and answers later from there. Any
// other name is dropped unanswered and gives false (the shell then answers "not found").
bool dispatch_command(shell::App& app, shell::Call call);

}  // namespace brivet
