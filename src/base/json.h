// Reading JSON text, with the reader's own description of what went wrong and where.
#pragma once

#include <filesystem>
#include <string>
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

// The text as JSON when it is a valid UTF-8 JSON document, else null (a peer's reply body that
// may be anything). Any thread.
nlohmann::json parse_json_or_null(std::string_view text);

// The string member `key` of an object; none when `value` is not an object, lacks the key, or
// holds something else there. The pointer lives as long as `value`. Any thread.
const std::string* string_member(const nlohmann::json& value, const char* key);

}  // namespace base
