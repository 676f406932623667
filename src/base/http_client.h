// A minimal HTTP/1.1 client for the service's API: one libcurl easy handle per call, so nothing
// (connections, cookies, settings) is shared between requests. It honours the proxy settings of
// the environment (http_proxy, https_proxy, no_proxy, read by libcurl when the handle is made),
// checks server certificates against the system's roots, and sets no time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/http_request.h"
#include "base/result.h"

namespace base {

// A request body that is pulled piece by piece while it is sent. `read` fills at most `size`
// bytes at `buffer` and answers how many it wrote; 0 ends the body. It must deliver exactly
// `length` bytes in all, which is sent as the Content-Length (never chunked coding). It runs on
// the thread that called http_send.
struct StreamedBody {
  std::uint64_t length = 0;
  std::function<std::size_t(char* buffer, std::size_t size)> read;
};

// No body, the whole body in memory, or a streamed body of known length.
using HttpBody = std::variant<std::monostate, std::string, StreamedBody>;

struct HttpResponse {
  long status = 0;
  std::string body;       // the whole response body, byte for byte
  bool body_cut = false;  // http_exchange only: the body broke off; `body` is what arrived

  // The body a reader may take: none when it broke off (a cut body counts as no body at all).
  std::string_view readable_body() const { return body_cut ? std::string_view() : body; }
};

// Sends `request` with `body` and waits for the whole response. Blocking: call it on a blocking
// thread. Fails with the request's build error when it has one (before anything is sent), else
// with the client's text for a failed exchange (no connection, TLS failure, the connection
// dropped), for example "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 ...".
// Any status is a success of the exchange; the caller looks at it. Safe on any thread.
Result<HttpResponse> http_send(const HttpRequest& request, HttpBody body = {});

// Like http_send, except that an exchange whose reply broke off after its status line had come
// (a body shorter than its Content-Length, broken chunked coding, the connection lost while the
// body arrived) is no failure: it answers the status with `body_cut` set. A failure before the
// status, or while the request was still being sent, fails as with http_send.
Result<HttpResponse> http_exchange(const HttpRequest& request, HttpBody body = {});

}  // namespace base
