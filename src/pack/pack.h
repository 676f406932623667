// Packing one local Claude Code session for a move: the raw transcript, the state of its git
// repository (a bundle of the commits after a pushed base, a binary diff, a tar of untracked
// files) and the metadata record. Blocking: run it on a blocking thread, never on the main thread
// or a runtime worker. Keeps no state; two packs may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/result.h"

namespace pack {

// The big parts are read into unzeroed buffers that give their memory back when they go.
struct PackedSession {
  base::ByteBuffer session;                   // the transcript, whole and unaltered, read last
  std::optional<base::ByteBuffer> bundle;     // commits after the base (repositories with an origin)
  std::optional<std::string> diff;            // absent when git printed nothing
  std::optional<base::ByteBuffer> untracked;  // a tar of the untracked files; absent when there are none
  nlohmann::json meta;                        // keys in byte order
};

// Packs the session with this id. Fails with a sentence for the user or the text of the
// underlying error (git's error output, an OS error), which the page shows unchanged. The move
// folder it works in is gone again when it returns.
base::Result<PackedSession> pack_session(const std::string& session_id);

// The save an app repository moves from: the `baseSha` string of ".brivet/app.json" in `root`,
// unchanged. Fails with the file's error, the JSON reader's error or the no-save sentence.
base::Result<std::string> app_save(const std::filesystem::path& root);

// The commit count as git prints it: an unsigned 32-bit decimal number after trimming, a leading
// "+" accepted; anything else counts as 0.
std::uint32_t parse_count(std::string_view text);

}  // namespace pack
