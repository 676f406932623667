// A strict JSON reader whose error texts say what went wrong and where, in the form the page
// shows: "expected value at line 1 column 1", "EOF while parsing an object at line 3 column 0".
// Lines count from 1; the column is the byte offset within the line of the offending byte,
// counting from 1 (0 when the text ends at the start of a line). Nesting deeper than 127 levels
// is refused rather than parsed ("recursion limit exceeded"). Pure; safe on any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pack {

// Parses one JSON document (white space around it allowed, nothing else after it).
base::Result<nlohmann::json> read_json(std::string_view text);

}  // namespace pack
