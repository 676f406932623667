// The command matcher: routes the page's commands to their implementations.
//
// Every page command is one line of the table in commands.cpp: its name and the function that
// runs it, `<name>_command`, which reads the call's arguments, does the work and answers. The
// lookup by length and then byte for byte is derived from that table when the program is built.
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/runtime.h"

namespace brivet {

// Quick commands run at once on the main thread and answer before the matcher returns; task
// commands run as a task on the shared async runtime and answer when it ends.
enum class CommandKind { Quick, Task };

// Main thread: reads the arguments, does the work and answers the call.
using QuickCommand = void (*)(shell::App& app, const shell::Call& call);
// The task's body: reads the arguments first, then works and answers. Runtime worker threads.
using TaskCommand = shell::Task (*)(shell::App& app, shell::Call call);

// One line of the command table: a name and how it runs. The kind follows from the function.
struct Command {
  constexpr Command(std::string_view name, QuickCommand run)
      : name(name), kind(CommandKind::Quick), quick(run) {}
  constexpr Command(std::string_view name, TaskCommand run)
      : name(name), kind(CommandKind::Task), task(run) {}

  std::string_view name;
  CommandKind kind;
  QuickCommand quick = nullptr;  // set for quick commands only
  TaskCommand task = nullptr;    // set for task commands only
};

// The table line whose name is exactly `name` (bytes, case-sensitive), or null.
const Command* find_command(std::string_view name);

// The shell's command handler. Main thread (the shell delivers calls there). Answers whether the
// name is one of the system's commands: a quick command has run and answered when this returns; a
// task command has been spawned on the shared async runtime and answers later from there. Any
// other name is dropped unanswered and gives false (the shell then answers "not found").
bool dispatch_command(shell::App& app, shell::Call call);

}  // namespace brivet
