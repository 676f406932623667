// Helpers shared by the session tests: transcript lines, modification times, git repositories,
// and the counting git that every git command of this test program goes through.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions/transcripts.h"

namespace fixtures {

// One compact JSONL line (with its "\n").
std::string line(const nlohmann::json& value);
// A user prompt line; with `cwd` when it is not empty.
std::string user(const std::string& prompt, const std::string& cwd = "");

// Sets a file's modification time (a link's own time when `link` is true).
void set_mtime(const std::filesystem::path& path, sessions::FileTime time, bool link = false);

// Runs a command directly (no login PATH, not counted); fails the test when it fails.
std::string run(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// A git repository at `path` with one commit on "main"; with an origin remote when given.
void make_repo(const std::filesystem::path& path, const std::string& origin = "");

// The git commands run through the login-shell runner so far, as "<folder>\t<arguments>".
std::vector<std::string> git_calls();

}  // namespace fixtures
