/*
 * Pins down what the JSON reader accepts and the exact text of its errors. Failing inputs are
 * compared with a full message including line and column, so a change of wording or of position
 * counting shows up here. Accepted input is compared with what nlohmann::json parses from an
 * equivalent document.
 */
#include <gtest/gtest.h>

#include <string>

#include "pack/json_reader.h"

namespace {

TEST(JsonReader, ErrorsSayWhatAndWhere) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"  \n  @", "expected value at line 2 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"\n\n  tru", "EOF while parsing a value at line 3 column 5"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) {
    auto result = pack::read_json(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

TEST(JsonReader, ReadsDocuments) {
  auto value = pack::read_json(
      " {\"baseSha\":\"abc\",\"n\":[1,-2,3.5,1e2,true,false,null],\"s\":\"\\u00e9\\ud83d\\ude00\\n\"} ");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"baseSha":"abc","n":[1,-2,3.5,100.0,true,false,null],"s":"é😀\n"})"));
  // Equality does not tell number kinds apart, so the unsigned kind of 1 is checked separately.
  EXPECT_TRUE((*value)["n"][0].is_number_unsigned());
  EXPECT_TRUE((*value)["n"][1].is_number_integer());

  // 127 nested lists is the deepest accepted; the 128th bracket is the one refused in the table
  // above.
  auto deep = pack::read_json(std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(deep.ok());
}

}  // namespace
