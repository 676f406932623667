// The `claude_connect` page command: signs Claude Code in on this machine and hands its token to
// the service's credential endpoint, authorised by the page's ticket. The page only ever learns
// whether it worked; the token stays in memory and is wiped once it has been sent.
#pragma once

#include <string>
#include <string_view>

#include "base/http_request.h"
#include "base/result.h"
#include "claude/secret.h"
#include "shell/app.h"
#include "shell/call.h"
#include "shell/runtime.h"

namespace claude {

inline constexpr std::string_view kCredentialPath = "/api/coding-agents/claude-code/credential";

// {"token":"..."}, compact, written straight into a wiping buffer.
Secret credential_body(std::string_view token);

// What the service's answer to the upload means: success on a 2xx status, whatever the body;
// otherwise the body's string `error` (an empty one too), else "Brivet refused the sign-in.".
base::Result<void> read_connect_reply(long status, std::string_view body);

// The command's task body: reads `ticket` first, runs the sign-in on a blocking thread, then
// PUTs the token to the current base address's credential endpoint and answers {"ok":true} or
// the message for the user. Runtime worker threads.
shell::Task claude_connect_command(shell::App& app, shell::Call call);

}  // namespace claude
