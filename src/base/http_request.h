// An HTTP request being built, before a client sends it. A header value that cannot be sent marks
// the request as failed; the client reports that as a build error when it is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> build_error;  // set by the first header that cannot be sent
  // A PEM file of the certificate authorities to trust in place of the system's roots; none in
  // the product, whose requests check against the system's roots.
  std::optional<std::string> ca_file;

  // Adds a header. A value holding a control character other than horizontal tab (a line feed,
  // the byte 127, ...) cannot be a header value: the request is marked as failed instead.
  HttpRequest& header(std::string name, std::string value);
};

// Whether `value` can be sent as an HTTP header value.
bool is_header_value(std::string_view value);

}  // namespace base
