/*
 * Checks how command arguments are read from JSON into typed values, and the exact text of each
 * failure. A templated reader turns every result into one string, so a single parameter table can
 * cover integers, strings, booleans, doubles and optionals through plain function pointers.
 * Separate tests cover byte payloads, reading from a whole call, and the way unusual floats are
 * written. Error texts are compared in full, so a change of wording fails here as much as a change
 * of behaviour.
 */
#include "shell/args.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using shell::Args;
using shell::Payload;

// Reads `key` as T from the arguments given as JSON text, and answers the value or the error text,
// written so that one table can hold both.
template <class T>
std::string read(const std::string& args_json, const std::string& key) {
  Payload payload = json::parse(args_json);
  // The command name is fixed, which lets kWrap be one constant for all failing rows.
  Args args("set_badge", payload);
  auto value = args.get<T>(key);
  if (!value) return "error: " + value.error();
  // Only the branch for the current T is instantiated, so each one may use operations that its own
  // type alone supports.
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok: " + *value;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    // The first star opens the result and the second the optional. "ok: none" therefore means the
    // read succeeded and found no value, which differs from an error.
    return value->has_value() ? "ok: " + **value : "ok: none";
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return value->has_value() ? "ok: " + std::to_string(**value) : "ok: none";
  } else if constexpr (std::is_same_v<T, bool>) {
    return *value ? "ok: true" : "ok: false";
  } else {
    // Integers and doubles end here. The JSON dump keeps the ".0" of a double, so the integer 3
    // read as double gives "ok: 3.0", which shows that the conversion took place.
    return "ok: " + json(*value).dump();
  }
}

// One row of the table. The reader points to an instantiation of read, so rows for different types
// share one type. The expected text is either a complete "ok: ..." or only the inner reason of a
// failure.
struct Case {
  const char* what;
  std::string (*reader)(const std::string&, const std::string&);
  const char* args;
  const char* expected;
};

const std::string kWrap = "error: invalid args `count` for command `set_badge`: ";

class ArgsTable : public testing::TestWithParam<Case> {};

TEST_P(ArgsTable, ReadsOrFailsWithTheReadersText) {
  const Case& c = GetParam();
  std::string expected = c.expected;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. A
  // failing row gets the common wrapper: "invalid type: null, expected i64" is compared as "error:
  // invalid args `count` for command `set_badge`: invalid type: null, expected i64".
  if (expected.rfind("ok: ", 0) != 0) expected = kWrap + expected;
  EXPECT_EQ(c.reader(c.args, "count"), expected) << c.what << " with " << c.args;
}

// 9223372036854775808 is one above the largest i64, so it is an invalid value and not an invalid
// type. 3.0 and 3e0 are whole numbers but written as floats, so i64 refuses both and reports each
// as `3.0`. Null counts as a wrong type for a required key and as none for an optional one.
// Arguments that are no object behave as if the key were missing: required reads fail and optional
// ones give none.
INSTANTIATE_TEST_SUITE_P(
    Conversions, ArgsTable,
    testing::Values(
        // 64-bit integers: integer literals only.
        Case{"i64", read<std::int64_t>, R"({"count": 3})", "ok: 3"},
        Case{"i64 negative", read<std::int64_t>, R"({"count": -9223372036854775808})",
             "ok: -9223372036854775808"},
        Case{"i64 max", read<std::int64_t>, R"({"count": 9223372036854775807})",
             "ok: 9223372036854775807"},
        Case{"i64 from string", read<std::int64_t>, R"({"count": "3"})",
             "invalid type: string \"3\", expected i64"},
        Case{"i64 from fraction", read<std::int64_t>, R"({"count": 2.5})",
             "invalid type: floating point `2.5`, expected i64"},
        Case{"i64 from 3.0", read<std::int64_t>, R"({"count": 3.0})",
             "invalid type: floating point `3.0`, expected i64"},
        Case{"i64 from exponent", read<std::int64_t>, R"({"count": 3e0})",
             "invalid type: floating point `3.0`, expected i64"},
        Case{"i64 too large", read<std::int64_t>, R"({"count": 9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64"},
        Case{"i64 from bool", read<std::int64_t>, R"({"count": true})",
             "invalid type: boolean `true`, expected i64"},
        Case{"i64 from null", read<std::int64_t>, R"({"count": null})",
             "invalid type: null, expected i64"},
        // Strings.
        Case{"string", read<std::string>, R"({"count": "dark"})", "ok: dark"},
        Case{"string from integer", read<std::string>, R"({"count": 3})",
             "invalid type: integer `3`, expected a string"},
        Case{"string from negative", read<std::string>, R"({"count": -3})",
             "invalid type: integer `-3`, expected a string"},
        Case{"string from bool", read<std::string>, R"({"count": true})",
             "invalid type: boolean `true`, expected a string"},
        Case{"string from array", read<std::string>, R"({"count": ["a"]})",
             "invalid type: sequence, expected a string"},
        Case{"string from object", read<std::string>, R"({"count": {}})",
             "invalid type: map, expected a string"},
        // Booleans.
        Case{"bool", read<bool>, R"({"count": false})", "ok: false"},
        Case{"bool from null", read<bool>, R"({"count": null})",
             "invalid type: null, expected a boolean"},
        Case{"bool from string", read<bool>, R"({"count": "a \"q\"\n"})",
             "invalid type: string \"a \\\"q\\\"\\n\", expected a boolean"},
        // Floating point: any number.
        Case{"f64", read<double>, R"({"count": 2.5})", "ok: 2.5"},
        Case{"f64 from integer", read<double>, R"({"count": 3})", "ok: 3.0"},
        Case{"f64 from object", read<double>, R"({"count": {"a": 1}})",
             "invalid type: map, expected f64"},
        Case{"f64 from string", read<double>, R"({"count": "1"})",
             "invalid type: string \"1\", expected f64"},
        // Missing keys and arguments that are not an object.
        Case{"missing", read<std::int64_t>, R"({"other": 1})",
             "command set_badge missing required key count"},
        Case{"args an array", read<std::string>, R"([1, 2])",
             "command set_badge missing required key count"},
        Case{"args null", read<bool>, R"(null)", "command set_badge missing required key count"},
        // Optional keys: absent and null both mean none; a wrong type still fails.
        Case{"optional present", read<std::optional<std::string>>, R"({"count": "t1"})", "ok: t1"},
        Case{"optional absent", read<std::optional<std::string>>, R"({})", "ok: none"},
        Case{"optional null", read<std::optional<std::string>>, R"({"count": null})", "ok: none"},
        Case{"optional args not an object", read<std::optional<std::int64_t>>, R"("x")",
             "ok: none"},
        Case{"optional wrong type", read<std::optional<std::string>>, R"({"count": 1})",
             "invalid type: integer `1`, expected a string"},
        Case{"optional i64 from float", read<std::optional<std::int64_t>>, R"({"count": 1.5})",
             "invalid type: floating point `1.5`, expected i64"}));

TEST(Args, BytesPayloadFailsEveryKeyOptionalOnesToo) {
  // Bytes have no keys at all, so even an optional read reports an error. This differs from JSON
  // arguments that are no object, where an optional read gives none.
  Payload payload = shell::Bytes{1, 2, 3};
  Args args("move_session", payload);
  const std::string expected =
      "invalid args `sessionId` for command `move_session`: command move_session expected a value "
      "for key sessionId but the IPC call used a bytes payload";
  auto required = args.get<std::string>("sessionId");
  // An ASSERT, since error() is only meaningful once the read is known to have failed.
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error(), expected);
  auto optional = args.get<std::optional<std::string>>("sessionId");
  ASSERT_FALSE(optional.ok());
  EXPECT_EQ(optional.error(), expected);
}

TEST(Args, ReadsFromACallAndIgnoresExtraKeys) {
  shell::Call call;
  // The name set on the call is the one that appears in the error text at the end.
  call.command = "notify";
  call.args = json{{"title", "Done"}, {"body", "All moved"}, {"extra", 1}};
  Args args(call);
  auto title = args.get<std::string>("title");
  // The same absent key is read twice: as an optional it succeeds with no value, and further down
  // as a plain string it fails.
  auto thread = args.get<std::optional<std::string>>("threadId");
  ASSERT_TRUE(title.ok());
  EXPECT_EQ(*title, "Done");
  ASSERT_TRUE(thread.ok());
  EXPECT_FALSE(thread->has_value());
  auto missing = args.get<std::string>("threadId");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `threadId` for command `notify`: command notify missing required key "
            "threadId");
}

TEST(Args, LargeFloatsAreWrittenWithoutAnExponent) {
  // The JSON library's own dump would print 1e+20, so the message needs its own formatting: all 21
  // digits, then ".0" to mark a float.
  EXPECT_EQ(shell::json_type_mismatch(json::parse("1e20"), "i64"),
            "invalid type: floating point `100000000000000000000.0`, expected i64");
  // The sign of negative zero is kept, so the text still shows what was sent.
  EXPECT_EQ(shell::json_type_mismatch(json::parse("-0.0"), "i64"),
            "invalid type: floating point `-0.0`, expected i64");
}

}  // namespace
