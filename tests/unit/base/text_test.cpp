#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"

namespace {

struct LossyCase {
  std::string name, bytes, decoded;
  bool valid;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidatesAndDecodesLossilyByMaximalSubparts) {
  const std::vector<LossyCase> cases = {
      {"ascii", "plain text", "plain text", true},
      {"empty", "", "", true},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"lone continuation", "a\x80" "b", "a" + R + "b", false},
      {"overlong two bytes", "\xC0\xAF", R + R, false},
      {"truncated three bytes", "\xE2\x82" "x", R + "x", false},
      {"truncated at end", "ok\xF0\x9F\x98", "ok" + R, false},
      {"surrogate", "\xED\xA0\x80", R + R + R, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, false},
      {"F5 lead", "\xF5" "a", R + "a", false},
      {"E0 overlong", "\xE0\x80\x80", R + R + R, false},
      {"FF bytes", "\xFF\xFE", R + R, false},
      {"invalid after long ascii run", std::string(20, 'a') + "\xC3", std::string(20, 'a') + R, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(base::decode_utf8_lossy(c.bytes), c.decoded) << c.name;
  }
}

TEST(Utf8, CutsByCharactersNeverSplittingOne) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, 😀, z
  EXPECT_EQ(base::cut_chars(text, 0), "");
  EXPECT_EQ(base::cut_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(base::cut_chars(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(base::cut_chars(text, 4), text);
  EXPECT_EQ(base::cut_chars(text, 100), text);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_sep = "\xE2\x80\xA8";
  EXPECT_EQ(base::trim_white_space(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(base::trim_white_space(nbsp + ideographic + "t" + line_sep), "t");
  EXPECT_EQ(base::trim_white_space("   "), "");
  // A zero-width space is not white space.
  EXPECT_EQ(base::trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(base::trim_end_white_space("  lead kept \n" + nbsp), "  lead kept");
}

// Lines decoded from Base64 can hold any bytes: an ill-formed sequence is kept, never trimmed as
// white space, and a long run of continuation bytes is no one character.
TEST(Utf8, TrimsTextThatIsNotUtf8) {
  const std::string continuations(40, '\x80');
  struct Case {
    std::string text;
    std::string trimmed;      // both ends
    std::string end_trimmed;  // the end only
  } cases[] = {
      {continuations, continuations, continuations},
      {" " + continuations + " ", continuations, " " + continuations},
      {"x" + continuations + "\xC2\xA0", "x" + continuations, "x" + continuations},
      {"\xC0\xA0", "\xC0\xA0", "\xC0\xA0"},  // an overlong space
      {" \xC0\xA0 ", "\xC0\xA0", " \xC0\xA0"},
      {"\xE0\x80\xA0", "\xE0\x80\xA0", "\xE0\x80\xA0"},              // another overlong space
      {"\x80\x80\x80\xA0", "\x80\x80\x80\xA0", "\x80\x80\x80\xA0"},  // ends like a space
      {"\xE2\x80", "\xE2\x80", "\xE2\x80"},                          // a cut sequence
      {"\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
    EXPECT_EQ(base::trim_end_white_space(c.text), c.end_trimmed) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, SplitsLinesRemovingOneCarriageReturn) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(base::split_lines(""), Lines{});
  EXPECT_EQ(base::split_lines("a\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(base::split_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(base::split_lines("a\r\r\n"), (Lines{"a\r"}));
  EXPECT_EQ(base::split_lines("\nx"), (Lines{"", "x"}));
  EXPECT_EQ(base::split_lines("tail\r"), (Lines{"tail\r"}));
}

TEST(OsError, DescribesTheErrorWithItsNumber) {
  EXPECT_EQ(base::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(base::os_error_text(13), "Permission denied (os error 13)");
}

TEST(FindBytes, FindsWhatStringViewFindFinds) {
  struct Case {
    std::string haystack, needle;
    std::size_t from, at;
  };
  const std::string long_text = std::string(100, 'x') + "\"type\":\"user\"" + std::string(3, 'x');
  const std::vector<Case> cases = {
      {"", "", 0, 0},
      {"abc", "", 2, 2},
      {"abc", "", 4, std::string_view::npos},
      {"ab", "abc", 0, std::string_view::npos},
      {"xxab", "ab", 0, 2},  // short needles
      {"a", "a", 1, std::string_view::npos},
      {long_text, "\"type\":\"user\"", 0, 100},
      {long_text, "\"type\":\"user\"", 101, std::string_view::npos},
      {long_text, "xxx", 111, 113},  // at the very end, after the last whole block
      {std::string(33, 'q') + "-title\"", "-title\"", 0, 33},
      {"-titlx\" -title\"", "-title\"", 0, 8},  // first, middle and last match, the rest not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::find_bytes(c.haystack, c.needle, c.from), c.at) << c.haystack << " / " << c.needle;
  }
  // Texts of few letters give many near misses at every place in a block.
  std::mt19937 random(7);
  for (int k = 0; k < 20000; ++k) {
    std::string haystack(random() % 100, 'a'), needle(1 + random() % 7, 'a');
    for (auto& c : haystack) c = "ab\"-"[random() % 4];
    for (auto& c : needle) c = "ab\"-"[random() % 4];
    std::size_t from = random() % (haystack.size() + 1);
    ASSERT_EQ(base::find_bytes(haystack, needle, from), std::string_view(haystack).find(needle, from))
        << haystack << " / " << needle << " from " << from;
  }
}

}  // namespace
