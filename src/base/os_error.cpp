#include "base/os_error.h"

#include <system_error>

namespace base {

std::string os_error_text(int errnum) {
  // generic_category's message uses the thread-safe strerror_r.
  std::string text = std::generic_category().message(errnum);
  text.append(" (os error ").append(std::to_string(errnum)).append(")");
  return text;
}

}  // namespace base
