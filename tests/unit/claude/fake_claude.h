// The fake `claude` and `security` programs that every test of this program runs. Before any test
// starts, SHELL names a fake login shell whose PATH puts their folder first (the login PATH is
// computed once per process, so this must be in place before the first command).
//
// The fake `claude` runs the script named by BRIVET_FAKE_CLAUDE with its arguments, or, when that
// is unset, complains as a shell does and exits with 127. The fake `security` exits with 0 only
// when BRIVET_FAKE_KEYCHAIN is set and it was asked exactly for Claude Code's item. Both append
// their arguments to BRIVET_FAKE_LOG when it is set.
#pragma once

#include <filesystem>
#include <string>

namespace claude_test {

// The folder that holds the fakes.
const std::filesystem::path& fake_bin();

// Writes an executable /bin/sh script with `body` at `path`.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace claude_test
