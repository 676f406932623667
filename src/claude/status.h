// The `claude_status` page command: whether the Claude Code tool runs for this user, the version
// it reports, and whether Claude Code holds a sign-in on this machine. It only looks; it changes
// nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/runtime.h"

namespace claude {

// The command's value. `installed` is true exactly when `version` is present; `signed_in` does
// not depend on it.
struct ClaudeStatus {
  bool installed = false;
  std::optional<std::string> version;
  bool signed_in = false;

  bool operator==(const ClaudeStatus&) const = default;
};

// Compact JSON with the members installed, version (null when absent), signedIn, in this order.
std::string claude_status_json(const ClaudeStatus& status);

// The first piece of `output` between runs of Unicode white space, or none when it holds only
// white space. `output` is valid UTF-8.
std::optional<std::string> first_word(std::string_view output);

// Runs `claude --version`, the keychain look-up and the credentials-file check, always all three
// and in that order, and never fails. Blocking (it runs two programs): call it on a blocking
// thread.
ClaudeStatus probe_claude_status();

// The status that a probe the runtime cancelled gives: everything false, no version.
ClaudeStatus status_or_nothing(base::Result<ClaudeStatus> probed);

// The command's task body: the probe on a blocking thread of the shared runtime, then its status
// as the call's value. Takes no arguments and never fails. Runtime worker threads.
shell::Task claude_status_command(shell::App& app, shell::Call call);

// The same with the probe run on `blocking_on`'s blocking threads (tests use a stopped runtime to
// see the answer of a cancelled probe).
shell::Task read_claude_status_on(shell::Runtime& blocking_on, shell::Answer answer);

}  // namespace claude
