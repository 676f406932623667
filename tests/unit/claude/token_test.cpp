/*
 * Checks the search for a sign-in token in terminal output: the build's prefix followed by a long
 * enough run of token characters, found even when escape sequences or carriage returns cut through
 * it. Tokens are put together from the prefix and a generated body, and a result is compared as an
 * optional string, so a missing token is simply nullopt.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/build_settings.h"
#include "base/text.h"
#include "claude/signin.h"

namespace claude_test {
namespace {

std::string prefix() { return std::string(base::build::claude_token_prefix); }
// A token body of `n` characters drawn from the whole token alphabet.
std::string body(std::size_t n) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string out;
  // 7 shares no factor with the 64 characters of the alphabet, so the steps visit all of them
  // before one repeats: body(60) has 60 different characters and body(80) covers the whole set.
  for (std::size_t i = 0; i < n; ++i) out += alphabet[(i * 7) % alphabet.size()];
  return out;
}

std::optional<std::string> found(const std::string& text) {
  auto token = claude::find_oauth_token(text);
  if (!token) return std::nullopt;
  return std::string(token->view());
}

TEST(TokenPatterns, AreTheGivenEscapesAndTheBuildsPrefix) {
  EXPECT_EQ(claude::kAnsiEscapePattern.size(), 103u);
  EXPECT_EQ(prefix().size(), 13u);
}

TEST(FindOauthToken, FindsTheFirstWholeTokenAcrossTerminalControls) {
  const std::string token = prefix() + body(60);
  // Long enough to be a token and different from the first, so the case with both can tell which
  // one was taken.
  const std::string second = prefix() + std::string(45, 'Z');
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> token;
  } cases[] = {
      {"plain", "Your token:\r\n" + token + "\r\n", token},
      {"colours around", "\x1b[1;32m" + token + "\x1b[0m\n", token},
      {"colour inside", token.substr(0, 20) + "\x1b[38;5;208m" + token.substr(20) + "\x1b[m", token},
      {"carriage return inside", token.substr(0, 30) + "\r" + token.substr(30) + "\n", token},
      {"cursor moves and modes", token.substr(0, 15) + "\x1b[2K\x1b[?25l\x1b[10G" + token.substr(15), token},
      {"title command by BEL", "\x1b]0;Claude\x07" + token.substr(0, 14) + "\x1b]8;;http://x\x1b\\" +
                                   token.substr(14),
       token},
      {"charset and two-char escapes", token.substr(0, 25) + "\x1b(B\x1b" "7\x1b" "8\x1b=" + token.substr(25), token},
      {"greedy to the last token character", "tok " + token + " next", token},
      {"39 characters are no token", prefix() + body(39) + "\n", std::nullopt},
      {"40 characters are", prefix() + body(40) + "!", prefix() + body(40)},
      {"two tokens: the first", second + "\n" + token + "\n", second},
      {"invalid UTF-8 around, decoded", base::decode_utf8_lossy("\xff\xfe " + token + " \xc3("), token},
      {"no prefix", body(80), std::nullopt},
      {"a stray character splits the prefix", prefix().substr(0, 5) + "~" + prefix().substr(5) + body(50),
       std::nullopt},
  };
  // Control sequences are dropped before matching and do not end a token, while a plain character
  // such as "~" stays and breaks the prefix. The shortest body is 40 characters: 39 give nothing,
  // 40 give a token that stops before the "!".
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.token) << c.what;
}

TEST(FindOauthToken, StopsAtTheFirstCharacterOutsideTheAlphabet) {
  const std::string token = prefix() + body(44);
  // The 50 characters after the stop are all token characters, so a search that skipped the "." or
  // the accented letter would return a longer token.
  EXPECT_EQ(found(token + ".rest" + body(50)), token);
  EXPECT_EQ(found(token + "\u00e9" + body(50)), token);
}

}  // namespace
}  // namespace claude_test
