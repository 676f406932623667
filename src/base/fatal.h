// Broken invariants end the process: the message goes to standard error, then the process ends
// at once, nothing unwound and no cleanup run.
#pragma once

#include <string_view>

namespace base {

[[noreturn]] void fatal(std::string_view message);

}  // namespace base
