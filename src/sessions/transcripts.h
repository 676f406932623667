// Claude Code's transcripts: JSONL files named by session id, one folder per project under
// ".claude/projects" in the home folder. Only read, never written. Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.h"

namespace sessions {

// A modification time as the file system reports it: seconds since 1970 UTC and nanoseconds.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct TranscriptFile {
  std::filesystem::path path;
  FileTime modified;
};

// What a transcript says of its session: the id (file stem), working folder (may be empty),
// a one-line title of at most 120 characters (may be empty) and the last real user prompt
// (trimmed, at most 8000 characters, never empty).
struct TranscriptSummary {
  std::string id, cwd, title, last_prompt;
};

// 36 bytes, each a hyphen or a hexadecimal digit of either case.
bool is_session_id(std::string_view text);

// Every "<project>/<session id>.jsonl" under ".claude/projects", newest first (stable for equal
// times). Whatever cannot be read is left out.
std::vector<TranscriptFile> list_transcripts();

// Parses one transcript. `full` reads the whole file; otherwise a file above 1 MiB is read as its
// first 256 KiB and last 768 KiB. Absent when unreadable, undecodable where that matters, or
// without a working folder or a real prompt.
std::optional<TranscriptSummary> parse_transcript(const std::filesystem::path& path, bool full);

// The full mode of parse_transcript, leaving the file's bytes as read in `bytes` (whose room it
// reuses), so that a caller who needs them too need not read the file into fresh memory.
std::optional<TranscriptSummary> parse_transcript_full(const std::filesystem::path& path, base::ByteBuffer& bytes);

// The head without its partial last line; the tail without its partial first line (views into
// the argument).
std::string_view head_lines(std::string_view head);
std::string_view tail_lines(std::string_view tail);

// The `text` of every item of `items` whose `type` is "text" and whose `text` is a string.
std::vector<std::string> text_items(const nlohmann::json& items);

}  // namespace sessions
