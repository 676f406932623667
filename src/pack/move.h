// The page's `move_session` command: packs one session on a blocking thread, posts it to the
// service's "/api/moves" as one multipart request with the page's ticket, reports progress as
// "move://progress" events, and answers {"threadId": ...} with the thread the service opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "pack/multipart.h"
#include "pack/pack.h"
#include "shell/app.h"
#include "shell/call.h"
#include "shell/runtime.h"

namespace pack {

inline constexpr std::string_view kMoveProgressEvent = "move://progress";

// The payload of "move://progress": "packing" carries neither count, "uploading" both.
struct MoveProgress {
  std::string session_id;
  std::string step;
  std::optional<std::uint64_t> sent, total;
};

// Compact JSON with the keys sessionId, step, sent, total in that order; absent counts left out.
std::string move_progress_json(const MoveProgress& progress);

// Emits the event to every window. Any thread. Callers ignore a failure: progress never stops a
// move.
base::Result<void> emit_move_progress(shell::App& app, const MoveProgress& progress);

// The progress callback of one upload: emits "uploading" with `sent` and the upload's total.
// Safe on any thread; does not wait for the main thread; failures to emit are ignored.
void upload_progress(shell::App& app, const std::string& session_id, std::uint64_t total,
                     std::uint64_t sent);

// The packed session as the upload's file parts, in body order (bundle, diff, untracked,
// session; absent ones left out), sharing `counter`. Each part's buffer is released once cut.
std::vector<FilePart> upload_parts(PackedSession& packed, std::shared_ptr<UploadCounter> counter);

// The sum of the packed file parts' lengths (meta is not counted).
std::uint64_t upload_total(const PackedSession& packed);

// What the service's reply means: the thread id on a 2xx reply whose JSON body has a string
// `threadId`; otherwise the failure text for the page.
base::Result<std::string> read_move_reply(long status, std::string_view body);

// The command's task body: reads `sessionId` and `ticket` from the call, then moves the session
// and answers the call. Runs on the shared runtime's workers; spawn it with
// shell::Runtime::global().spawn(move_session_command(app, std::move(call))).
shell::Task move_session_command(shell::App& app, shell::Call call);

}  // namespace pack
