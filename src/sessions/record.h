// The session record that the page lists, and its JSON form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions/git_facts.h"
#include "sessions/transcripts.h"

namespace sessions {

struct SessionRecord {
  std::string id, cwd;
  std::optional<std::string> root;
  std::string title;
  std::optional<std::string> parent;
  std::string last_prompt, updated_at;
  std::optional<std::string> remote, branch, app_id, blocked;
};

// The eleven keys id, cwd, root, title, parent, lastPrompt, updatedAt, remote, branch, appId,
// blocked, in that order; absent values as null.
nlohmann::ordered_json to_json(const SessionRecord& record);

// The records as one compact JSON array.
std::string records_json(const std::vector<SessionRecord>& records);

// RFC 3339 in UTC: "2023-11-14T22:13:20.500+00:00", with no, 3, 6 or 9 fraction digits.
std::string updated_at(FileTime time);

// The record of one session: the summary's texts, the facts, and the desktop app's title and
// parent when it has them.
SessionRecord session_record(TranscriptSummary summary, FileTime modified, const GitFacts& facts,
                             const std::optional<DesktopSessionInfo>& desktop);

}  // namespace sessions
