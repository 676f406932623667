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
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) found.push_back(it->path());
  }
  return found;
}

const nlohmann::json* string_field(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? &*it : nullptr;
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

  std::map<std::string, std::string> cli_of_desktop;
  for (const auto& record : records) {
    const auto* desktop_id = string_field(record, "sessionId");
    const auto* cli_id = string_field(record, "cliSessionId");
    if (desktop_id && cli_id) cli_of_desktop[desktop_id->get<std::string>()] = cli_id->get<std::string>();
  }

  for (const auto& record : records) {
    const auto* cli_id = string_field(record, "cliSessionId");
    if (!cli_id) continue;
    const std::string& own = cli_id->get_ref<const std::string&>();
    DesktopSessionInfo info;
    if (record.contains("spawnedFrom")) {
      if (const auto* from = string_field(record["spawnedFrom"], "sessionId")) {
        auto it = cli_of_desktop.find(from->get<std::string>());
        if (it != cli_of_desktop.end() && it->second != own) info.parent = it->second;
      }
    }
    if (const auto* title = string_field(record, "title")) {
      std::string_view trimmed = base::trim_white_space(title->get_ref<const std::string&>());
      if (!trimmed.empty()) info.title = std::string(trimmed);
    }
    sessions[own] = std::move(info);
  }
  return sessions;
}

}  // namespace sessions
