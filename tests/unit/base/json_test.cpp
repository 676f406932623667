#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"

namespace {

TEST(ParseJson, ReadsADocument) {
  auto value = base::parse_json(" {\"baseSha\":\"abc\",\"n\":[1,2.5,null]} \n");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ((*value)["baseSha"], "abc");
  EXPECT_TRUE((*value)["n"][2].is_null());
}

TEST(ParseJson, FailuresEndWithTheirLineAndColumn) {
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {
      {"", " at line 1 column 1"},
      {"x", " at line 1 column 1"},
      {"  \n  @", " at line 2 column 3"},
      {"{\"a\" 1}", " at line 1 column 6"},
      {"[1,]", " at line 1 column 4"},
      {"{\"a\":1}x", " at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto value = base::parse_json(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_TRUE(value.error().ends_with(c.where)) << c.text << ": " << value.error();
    EXPECT_EQ(value.error().find("json.exception"), std::string::npos) << value.error();
  }
  // The reader quotes the bytes it last read, which may stop inside a character; the failure's
  // text is still UTF-8.
  auto cut = base::parse_json("{\xC3\xA9}");
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(base::is_valid_utf8(cut.error())) << cut.error();
  EXPECT_NE(cut.error().find("last read: '{\xEF\xBF\xBD'"), std::string::npos) << cut.error();
}

}  // namespace

namespace {

// A number beyond what a double holds is no JSON: a failure with its place, never a throw.
TEST(ParseJson, ANumberThatOverflowsIsNoJson) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"appId\":\"x\",\"n\":1e999}", "number overflow parsing '1e999' at line 1 column 22"},
      {"[-1e400]", "number overflow parsing '-1e400' at line 1 column 7"},
      {"{\n  \"a\": 1e999\n}", "number overflow parsing '1e999' at line 2 column 12"},
  };
  for (const auto& c : cases) {
    base::Result<nlohmann::json> value = base::parse_json(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_EQ(value.error(), c.error);
    EXPECT_TRUE(base::parse_json_or_null(c.text).is_null()) << c.text;
  }
  // Integers too large for 64 bits still read, as doubles.
  auto large = base::parse_json("[99999999999999999999999]");
  ASSERT_TRUE(large.ok()) << large.error();
  EXPECT_TRUE((*large)[0].is_number_float());
}

}  // namespace

namespace {

// The reader would take a NUL byte for the end of its input: what follows must not be ignored.
TEST(ParseJson, ATextThatHoldsANulByteIsNoJson) {
  using namespace std::string_view_literals;
  for (std::string_view text : {"-30\0junk"sv, "{\"appId\":\"x\"}\0{}"sv, "\0"sv, "[1,\0 2]"sv}) {
    base::Result<nlohmann::json> value = base::parse_json(text);
    ASSERT_FALSE(value.ok()) << text.size();
    EXPECT_TRUE(value.error().starts_with("invalid literal: a NUL byte at line 1 column ")) << value.error();
    EXPECT_TRUE(base::parse_json_or_null(text).is_null()) << text.size();
  }
}

}  // namespace
