// What a session's working folder and the Claude desktop app add to a transcript. Stateless;
// synchronous; safe on any thread, also concurrently.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace sessions {

// The git facts of one folder. `reason` is "gone", "no-repo" or "no-origin" when a session in
// the folder cannot be moved, absent when it can.
struct GitFacts {
  std::optional<std::string> root, remote, branch, app_id, reason;
};

// Runs up to three git commands through the login-shell runner and reads ".brivet/app.json".
// Never fails.
GitFacts git_facts(const std::string& cwd);

// What the Claude desktop app knows of one Claude Code session.
struct DesktopSessionInfo {
  std::optional<std::string> title, parent;
};

// Claude Code session id -> desktop info, from the desktop app's session files
// ("Library/Application Support/Claude/claude-code-sessions/<a>/<b>/<file>.json"). Never fails.
std::map<std::string, DesktopSessionInfo> desktop_sessions();

}  // namespace sessions
