// Where the user's files are.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

// The home folder: HOME when it is set and not empty, else the current user's entry in the user
// database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The per-user application data folder for `identifier`: on macOS "Library/Application Support"
// in the home folder, elsewhere XDG_DATA_HOME (when absolute) or ".local/share" in the home
// folder; none without a home folder.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace base
