// The page bridge's reading of calls, on any bytes of either transport: the "ipc" request's path
// and body, and the script message. Nothing it reads nests deeper than the bound, a body taken as
// bytes is the body itself, and a message is read only when it carries the key.
//
// Input: the bytes, handed to every reader (as path, as JSON body, as raw body, as a message).
#include <algorithm>
#include <string>
#include <variant>

#include "fuzz.h"
#include "shell/transport.h"

namespace {

// A key of the form the bridge makes (64 hex digits); the seeds' messages carry it.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::size_t depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, depth(item));
    return deepest + 1;
  }
  return 0;
}

void check_args(const base::Result<shell::Payload>& args) {
  if (!args) return;
  if (const auto* json = std::get_if<nlohmann::json>(&*args)) {
    fuzz::check(depth(*json) <= shell::kMaxArgumentDepth, "arguments nest within the bound");
    (void)shell::Answer::dump(*json);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);

  std::string command = shell::decode_command_path(text);
  fuzz::check(command.size() <= text.size(), "a decoded name is no longer than its path");

  check_args(shell::decode_call_body(text, false));
  auto raw = shell::decode_call_body(text, true);
  fuzz::check(raw.ok(), "a body of bytes always reads");
  const auto* bytes = std::get_if<shell::Bytes>(&*raw);
  fuzz::check(bytes && std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == text,
              "a body of bytes is the body");

  if (auto parsed = shell::parse_page_json(text)) {
    fuzz::check(depth(*parsed) <= shell::kMaxArgumentDepth, "page JSON nests within the bound");
  }

  if (auto message = shell::decode_call_message(text, kKey)) {
    fuzz::check(text.find(kKey) != std::string_view::npos, "a message is read only with the key");
    check_args(message->args);
    std::string other(kKey);
    other.back() = 'e';
    fuzz::check(!shell::decode_call_message(text, other), "a message is read only with its own key");
  }
  return 0;
}
