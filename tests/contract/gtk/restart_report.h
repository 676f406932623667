// The restart tests' child processes write what they find into a report file (JSON) named by
// BRIVET_CONTRACT_REPORT; the test that started them reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace contract {

// The descriptors this process holds, in order.
std::vector<int> open_descriptors();

// This process's children: their ids and one-letter states (Z for a zombie).
std::vector<std::pair<pid_t, char>> children();

// In a process that a restart started (its report's stage is "restarting"): checks what it
// inherited, writes the report and answers the exit status. None in every other process.
std::optional<int> check_restarted_process();

}  // namespace contract
