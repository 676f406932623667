// Signing Claude Code in: `claude setup-token` runs in a pseudo-terminal, its "Press Enter"
// prompt is answered once, and the token it prints at the end is taken from the terminal output.
// The token lives only in memory: the captured output is overwritten as soon as it has been
// searched, and the token's own buffer (a Secret) wipes itself when it is let go.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "claude/secret.h"

namespace re2 {
class RE2;
}

namespace claude {

// Terminal size of the sign-in.
inline constexpr unsigned short kSignInRows = 60;
inline constexpr unsigned short kSignInColumns = 1000;

inline constexpr const char* kNotFinished =
    "Claude Code did not finish signing in. Try again, and finish in the browser.";

// The terminal-control pattern: control sequences, operating-system commands, character-set
// designations, two-character escapes and lone carriage returns.
inline constexpr std::string_view kAnsiEscapePattern =
    R"(\x1b\[[0-9;?<>=]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()*+][0-9A-Za-z]|\x1b[=>78DEHMc]|\r)";

// The compiled patterns, each made once per process on first use (safe from any thread). The
// token pattern is the build's token prefix followed by at least 40 of [A-Za-z0-9_-], greedy.
const re2::RE2& ansi_escape_regex();
const re2::RE2& oauth_token_regex();

// The first token in `text` once every terminal-control sequence has been removed from it (so a
// token that colours or a carriage return had split is found whole), or none. Pure; any thread.
// The cleaned copy of `text` is overwritten before it is let go.
std::optional<Secret> find_oauth_token(std::string_view text);

// Runs the sign-in and answers the token, or the message for the user. Blocks until the tool has
// printed both the token and "Store this token", or its output has ended: call it on a blocking
// thread. Safe to run several at once (each has its own terminal and child).
base::Result<Secret> run_setup_token();

// For tests: called on the sign-in's thread with the output buffer right after it has been
// overwritten (its length as before), before the child is ended. Null: nothing is called.
using OutputWipedHook = void (*)(std::string_view output);
void set_output_wiped_hook(OutputWipedHook hook);

}  // namespace claude
