/*
 * Maps each command-line session id to the title and parent that the desktop app's JSON records
 * give it. All readable records are collected first and then walked twice: one pass learns which
 * desktop id belongs to which command-line id, the next fills the result. The first pass must
 * finish before the second starts, because a record names its parent by desktop id and that parent
 * may be listed later.
 */
#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "sessions/git_facts.h"

namespace sessions {

namespace {

// The entries of `folder` that are folders (or links to folders), in listing order.
std::vector<std::filesystem::path> subfolders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    // A separate error code for the entry: one that cannot be examined counts as no folder and is
    // skipped, while the listing goes on.
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) found.push_back(it->path());
  }
  return found;
}

}  // namespace

std::map<std::string, DesktopSessionInfo> desktop_sessions() {
  std::map<std::string, DesktopSessionInfo> sessions;
  auto home = base::home_dir();
  if (!home) return sessions;

  // The session files sit exactly two folders below the desktop app's sessions folder.
  std::vector<nlohmann::json> records;
  for (const auto& first : subfolders(*home / "Library/Application Support/Claude/claude-code-sessions")) {
    for (const auto& second : subfolders(first)) {
      std::error_code ec;
      std::filesystem::directory_iterator it(second, ec);
      if (ec) continue;
      for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".json") continue;
        if (auto json = base::read_json_file(it->path())) records.push_back(std::move(*json));
      }
    }
  }

  // Desktop id to command-line id. When records share a desktop id, the one read last wins.
  std::map<std::string, std::string> cli_of_desktop;
  for (const auto& record : records) {
    const std::string* desktop_id = base::string_member(record, "sessionId");
    const std::string* cli_id = base::string_member(record, "cliSessionId");
    if (desktop_id && cli_id) cli_of_desktop[*desktop_id] = *cli_id;
  }

  for (const auto& record : records) {
    const std::string* cli_id = base::string_member(record, "cliSessionId");
    if (!cli_id) continue;
    const std::string& own = *cli_id;
    DesktopSessionInfo info;
    // The check must come first: `operator[]` on a const JSON object requires the key to exist.
    if (record.contains("spawnedFrom")) {
      if (const std::string* from = base::string_member(record["spawnedFrom"], "sessionId")) {
        auto it = cli_of_desktop.find(*from);
        // With {"sessionId": "d1", "cliSessionId": "c1"} on record, a session spawned from "d1"
        // gets the parent "c1". A desktop id without a match, or one that leads back to the
        // session itself, leaves the parent absent.
        if (it != cli_of_desktop.end() && it->second != own) info.parent = it->second;
      }
    }
    if (const std::string* title = base::string_member(record, "title")) {
      std::string_view trimmed = base::trim_white_space(*title);
      if (!trimmed.empty()) info.title = std::string(trimmed);
    }
    // A later record with the same id replaces the earlier info whole; titles and parents are not
    // merged.
    sessions[own] = std::move(info);
  }
  return sessions;
}

}  // namespace sessions
