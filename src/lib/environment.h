// Switching between the service's environments, from the menus and from the page, and what the
// page's environment commands do.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"

namespace brivet {

// --- switching ---------------------------------------------------------------------------------------

// Main thread only.
void switch_environment(shell::App& app, const std::string& name);
// Asks for the local port in a dialog on a thread of its own; a good answer switches to local.
void prompt_local_port(shell::App& app);
// The prompt thread's body.
void run_port_prompt(shell::App& app, std::uint16_t port);

// --- what the page commands do (main thread) -----------------------------------------------------

// The environments in table order when this account may switch, else the empty array.
nlohmann::ordered_json environment_items(shell::App& app);
// Switches to `id`, or asks for the local port when `id` is "port". Fails when this account may
// not switch or `id` names no environment.
base::Result<void> set_environment(shell::App& app, const std::string& id);
// Writes or removes the access marker; taking access away returns to production.
void set_environment_access(shell::App& app, bool allowed);

}  // namespace brivet
