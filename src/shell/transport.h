// Reading the page's calls off the bridge's two transports, from bytes alone (no window, no
// toolkit), so that every backend reads them alike. The invoke key is checked before anything
// else of a call is read, and nothing here recurses on the page's input without a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/call.h"

namespace shell {

// How deeply a call's arguments may nest (arrays and objects): deeper arguments are refused with
// an argument error before anything copies or writes them.
inline constexpr std::size_t kMaxArgumentDepth = 128;

// Whether `given` is the process's invoke key, compared without stopping at the first difference.
bool is_invoke_key(std::string_view given, std::string_view key);

// JSON text from a page, nested at most `max_depth` deep. Fails with the argument error texts.
base::Result<nlohmann::json> parse_page_json(std::string_view text,
                                             std::size_t max_depth = kMaxArgumentDepth);

// The command name of an "ipc" request: its path ("/" and the percent-encoded name), decoded
// byte for byte, NUL included. A "%" without two hex digits after it stays as it is.
std::string decode_command_path(std::string_view path);

// A call's arguments from the body of an "ipc" request: raw bytes when `bytes`, else JSON text
// (an empty body stands for {}).
base::Result<Payload> decode_call_body(std::string_view body, bool bytes);

// One call of the script-message transport.
struct MessageCall {
  std::string command;
  std::uint32_t callback = 0;  // the page's callback numbers for success and failure
  std::uint32_t error = 0;
  base::Result<Payload> args = Payload{};  // an error: the arguments could not be read
};

// A script message: {"key":"<key>","cmd":...,"callback":n,"error":n,"payload":"<JSON text>"}, or
// "bytes":[...] in place of "payload", the key first and written exactly so. None for a message
// that does not begin with the process's key (nothing else of it is read) or that names no
// command and callbacks.
std::optional<MessageCall> decode_call_message(std::string_view text, std::string_view key);

}  // namespace shell
