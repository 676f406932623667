#include "sessions/git_facts.h"

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "sessions/runner.h"

namespace sessions {

namespace {

// A path that holds a NUL names no folder: the system would read only the text before it.
bool is_folder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The `appId` string of the repository's ".brivet/app.json"; none when anything is amiss.
std::optional<std::string> app_id(const std::string& root) {
  auto json = base::read_json_file(std::filesystem::path(root) / ".brivet/app.json");
  if (!json) return std::nullopt;
  const std::string* id = base::string_member(*json, "appId");
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

GitFacts git_facts(const std::string& cwd) {
  GitFacts facts;
  if (cwd.empty() || !is_folder(cwd)) {
    facts.reason = "gone";
    return facts;
  }
  auto top = run_shell("git rev-parse --show-toplevel", std::filesystem::path(cwd));
  if (!top || top->empty()) {
    facts.reason = "no-repo";
    return facts;
  }
  facts.root = *top;
  std::filesystem::path root(*top);
  facts.app_id = app_id(*top);
  if (auto remote = run_shell("git config --get remote.origin.url", root); remote && !remote->empty()) {
    facts.remote = std::move(*remote);
  }
  if (!facts.remote && !facts.app_id) facts.reason = "no-origin";
  if (auto branch = run_shell("git rev-parse --abbrev-ref HEAD", root); branch && *branch != "HEAD") {
    facts.branch = std::move(*branch);
  }
  return facts;
}

}  // namespace sessions
