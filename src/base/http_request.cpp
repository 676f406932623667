#include "base/http_request.h"

namespace base {

bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  if (build_error) return *this;  // a request that already failed is passed on unchanged
  if (!is_header_value(value)) {
    build_error = "failed to parse header value";
    return *this;
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

}  // namespace base
