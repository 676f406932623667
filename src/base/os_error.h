// The display text of an operating-system error, as the user reads it.
#pragma once

#include <string>

namespace base {

// "No such file or directory (os error 2)": the system's description of `errnum`, then
// " (os error N)". Safe on any thread.
std::string os_error_text(int errnum);

}  // namespace base
