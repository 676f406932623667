// Reading JSON text, with the reader's own description of what went wrong and where.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base {

// Parses one JSON document. A failure's text is the reader's description followed by
// " at line L column C", as the page shows it. Any thread.
Result<nlohmann::json> parse_json(std::string_view text);

// Reads a file as UTF-8 text and parses it: the file's OS error text, "stream did not contain
// valid UTF-8", or the reader's text on failure. Any thread.
Result<nlohmann::json> read_json_file(const std::filesystem::path& path);

}  // namespace base
