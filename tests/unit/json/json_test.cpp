/*
 * Parses one good document and a table of broken ones, and checks the result object: it holds
 * either a value that can be indexed or a message that ends in the fault's position.
 */
#include <gtest/gtest.h>

#include "base/json.h"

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
  // Lines and columns count from 1 and a newline restarts the column, so the @ behind two spaces
  // on the second line is at column 3.
  for (const auto& c : cases) {
    auto value = base::parse_json(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_TRUE(value.error().ends_with(c.where)) << c.text << ": " << value.error();
    EXPECT_EQ(value.error().find("json.exception"), std::string::npos) << value.error();
  }
}

}  // namespace
