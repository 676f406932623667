// The island page's commands (quick commands: main thread), and what the environment switch and
// the commands share with the rest of the system.
#pragma once

#include <string>

#include "base/result.h"
#include "island/geometry.h"
#include "shell/app.h"
#include "shell/call.h"

namespace brivet {

// The first screen's shape; without a screen, no notch and a menu bar of 24. On the main thread
// it reads the screen at once; elsewhere it asks the main thread and waits.
IslandScreen island_screen(shell::App& app);

// Stores the size the page asks for (negative sides as 0, (0, 0) when either is not finite) and
// places or hides the island.
void island_layout(shell::App& app, double width, double height);

// Shows the main window (created when missing) and tells the pages to open `thread_id`.
void island_open_thread(shell::App& app, const std::string& thread_id);

// Shows the main window (created when missing).
void island_open_brivet(shell::App& app);

// On: removes the marker (failures ignored) and opens the island. Off: writes the marker, then
// destroys the island window and forgets its size. Fails with "no place to keep it" without an
// application data folder, with the operating system's text when the marker cannot be written,
// and with the shell's text when the island cannot be opened.
base::Result<void> set_island_enabled(shell::App& app, bool enabled);

// After an environment switch: hides the island, forgets its size and loads the island page of
// the new base address. Does nothing without an island window. Main thread.
void reload_island(shell::App& app);

// --- the page commands: read the arguments, do the work, answer (main thread) -------------------
void island_screen_command(shell::App& app, const shell::Call& call);
void island_layout_command(shell::App& app, const shell::Call& call);
void island_open_thread_command(shell::App& app, const shell::Call& call);
void island_open_brivet_command(shell::App& app, const shell::Call& call);
void island_enabled_command(shell::App& app, const shell::Call& call);
void set_island_enabled_command(shell::App& app, const shell::Call& call);

}  // namespace brivet
