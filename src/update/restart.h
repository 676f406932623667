// Restarting into an installed update: the two page commands, and the reopen path that brings
// the user back to the page they were on.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "base/url.h"
#include "shell/app.h"
#include "shell/call.h"

namespace update {

// The waiting update's version, or none. Main thread (a quick command); any thread is safe.
std::optional<std::string> update_ready(shell::App& app);

// Writes the main window's page into the reopen-at file and restarts the application. Fails with
// "No update is waiting." when no update waits; otherwise returns only when the shell could not
// restart (its reason). Main thread.
base::Result<void> restart_to_update(shell::App& app);

// The main window's current URL; none without a main window or when its URL cannot be read.
// Any thread (the shell carries it to the main thread).
std::optional<base::Url> main_page_url(shell::App& app);

// The path, "?" and query, "#" and fragment (each as present, even when empty) of `current` when
// it has the same origin as `base`; "/" otherwise, and without a current URL. Pure.
std::string reopen_path(const std::optional<base::Url>& current, const base::Url& base);

// Writes `path` as the whole reopen-at file (no line end), creating its folder; errors ignored.
void write_reopen_at(shell::App& app, const std::string& path);

// The page commands (quick commands, main thread): `update_ready` answers the version as a JSON
// string or null; `restart_to_update` answers only when it failed.
void update_ready_command(shell::App& app, const shell::Call& call);
void restart_to_update_command(shell::App& app, const shell::Call& call);

}  // namespace update
