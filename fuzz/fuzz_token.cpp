// The token finder on any terminal output: a token it finds has the build's prefix and at least
// 40 token characters; in output without terminal controls it is the first such run, taken whole.
//
// Input: the terminal output.
#include <optional>
#include <string>

#include "base/build_settings.h"
#include "base/text.h"
#include "claude/signin.h"
#include "fuzz.h"

namespace {

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The first token in text without terminal controls, found the plain way.
std::optional<std::string> first_token(std::string_view text) {
  const std::string_view prefix = base::build::claude_token_prefix;
  for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    std::size_t end = at + prefix.size();
    while (end < text.size() && token_char(text[end])) ++end;
    if (end - at - prefix.size() >= 40) return std::string(text.substr(at, end - at));
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const std::string_view prefix = base::build::claude_token_prefix;
  auto token = claude::find_oauth_token(text);
  if (token) {
    std::string_view found = token->view();
    fuzz::check(found.substr(0, prefix.size()) == prefix, "a token has the prefix");
    fuzz::check(found.size() >= prefix.size() + 40, "a token has at least 40 characters after its prefix");
    for (char c : found.substr(prefix.size())) fuzz::check(token_char(c), "a token is made of token characters");
  }
  // The sign-in hands the finder decoded text; controls are what the finder removes first.
  if (base::is_valid_utf8(text) && text.find_first_of("\x1b\r") == std::string_view::npos) {
    auto expected = first_token(text);
    fuzz::check(token.has_value() == expected.has_value(), "a token is found exactly when there is one");
    if (token) fuzz::check(token->view() == *expected, "the first token is found whole");
  }
  return 0;
}
