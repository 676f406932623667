// The program's start: assembling the application on the shell, the setup hook and run events.
#pragma once

#include "base/result.h"
#include "shell/app.h"

namespace brivet {

// Builds the application and runs its event loop; the process ends inside it.
[[noreturn]] void run();

// What `run` registers with the shell.
shell::Builder make_builder();

// Runs once on the main thread when the event loop is ready; an error is fatal.
base::Result<void> setup(shell::App& app);

// The base address at start-up: BRIVET_URL when it is set as text (it must be a URL, or the process
// ends), else the stored environment's address.
base::Url startup_address(shell::App& app);

void on_run_event(shell::App& app, shell::RunEvent event);

}  // namespace brivet
