// The reopen-at file: the page the user was on, written by a restart into an update and read
// (then deleted) by the next start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace update {

// The `reopen-at` file beside the `environment` file; none without an application data folder.
std::optional<std::filesystem::path> reopen_at_file(shell::App& app);

// The start path that a reopen-at text (as read_data_file gives it: UTF-8) names: the trimmed text when it is not empty, begins with
// "/" and is "/" or does not begin with "//" (nor with a form that URL parsing reads as "//": a
// backslash for the second slash, tabs or line breaks between them); "/" otherwise.
std::string start_path_from(std::string_view text);

// Reads and deletes the reopen-at file and answers the start path ("/" when there is none).
std::string take_start_path(shell::App& app);

}  // namespace update
