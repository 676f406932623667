// Reading JSON text, with the reader's own description of what went wrong and where.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base {

// Parses one JSON document. A failure's text is the reader's description followed by
// " at line L column C", as the page shows it. Any thread.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace base
