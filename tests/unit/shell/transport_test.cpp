// Reading calls off the two transports from bytes: the key before anything else, names decoded
// byte for byte, and arguments nested too deeply refused rather than built.
#include <gtest/gtest.h>

#include <string>

#include "shell/transport.h"

namespace {

using nlohmann::json;

// Stands for the session key the decoder is given; the tests alter its last character or its
// length to get near misses.
const std::string kKey(64, 'a');

// Wraps the inner text in the given number of arrays: nested(2) is [[0]], two levels deep.
std::string nested(std::size_t depth, std::string_view inner = "0") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Joins the text by hand so that the key is the very first member, with no space before it. The
// rest goes in unescaped and has to be a valid list of members, unless the test wants it broken.
std::string message(const std::string& rest, const std::string& key = kKey) {
  return R"({"key":")" + key + R"(",)" + rest + "}";
}

TEST(Transport, CommandPathsDecodeByteForByte) {
  struct Case {
    std::string path, name;
  };
  // Names with a zero byte are built with an explicit length, because a plain literal would end at
  // that byte. Decoding is a single pass: in /a%2500b the %25 becomes a percent sign, and the 00
  // behind it is left alone, giving a%00b.
  const Case cases[] = {
      {"/environment", "environment"},
      {"/a%00b", std::string("a\0b", 3)},
      {"/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"/%C3%A9%e2%82%ac", "é€"},
      {"/a%2500b", "a%00b"},
      {"/100%", "100%"},  // no digits after it: kept
      {"/%4", "%4"},
      {"/%zz", "%zz"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::decode_command_path(c.path), c.name) << c.path;
}

TEST(Transport, BodiesAreJsonOrBytes) {
  // An empty body counts as a call without arguments and gives an empty object, not an error.
  EXPECT_EQ(std::get<json>(*shell::decode_call_body("", false)), json::object());
  EXPECT_EQ(std::get<json>(*shell::decode_call_body(R"({"a":[1]})", false)), json({{"a", {1}}}));
  // With the flag set, the body is taken as raw bytes and never parsed, so text that would be
  // broken JSON comes through unchanged.
  EXPECT_EQ(std::get<shell::Bytes>(*shell::decode_call_body(std::string("{\0}", 3), true)),
            (shell::Bytes{'{', 0, '}'}));
  EXPECT_EQ(shell::decode_call_body("{", false).error(), "the call's arguments are not JSON");
  // The escape is half of a surrogate pair, which stands for no character on its own.
  EXPECT_EQ(shell::decode_call_body(R"({"x":"\ud800"})", false).error(),
            "the call's arguments are not JSON");
  // The ten bytes are an empty object, a zero byte and a second object. A parser that stopped at
  // the zero byte would accept the first one.
  EXPECT_EQ(shell::decode_call_body(std::string("{}\0{\"x\":1}", 10), false).error(),
            "the call's arguments are not JSON");
}

TEST(Transport, ArgumentsNestedBeyondTheBoundAreRefused) {
  const std::string too_deep = "the call's arguments are nested more than 128 levels deep";
  EXPECT_TRUE(shell::decode_call_body(nested(128), false).ok());
  // The surrounding object counts as a level too: 1 + 127 makes 128 and passes, while 1 + 128
  // below makes 129 and is refused.
  EXPECT_TRUE(shell::decode_call_body(R"({"payload":)" + nested(127) + "}", false).ok());
  EXPECT_EQ(shell::decode_call_body(nested(129), false).error(), too_deep);
  EXPECT_EQ(shell::decode_call_body(R"({"payload":)" + nested(128) + "}", false).error(), too_deep);
  // Deep enough to overflow the stack of anything that recursed on it.
  EXPECT_EQ(
      shell::decode_call_body(R"({"event":"e","payload":)" + nested(60000) + "}", false).error(),
      too_deep);
  // These brackets are never closed, yet the complaint is about depth, so the bound takes effect
  // before the text is found to be incomplete.
  EXPECT_EQ(shell::decode_call_body(std::string(250000, '['), false).error(), too_deep);
}

TEST(Transport, AMessageWithoutTheKeyFirstIsDropped) {
  const std::string rest = R"("cmd":"environment","callback":1,"error":2,"payload":"{}")";
  std::string other = kKey;
  // Same length and same first 63 characters, so only a comparison that reaches the end can tell
  // the two keys apart.
  other.back() = 'b';
  for (const std::string& text :
       {message(rest, other), message(rest, kKey.substr(1)), message(rest, kKey + "a"),
        R"({"cmd":"environment","callback":1,"error":2,"key":")" + kKey + R"("})",
        R"({ "key":")" + kKey + R"(",)" + rest + "}", std::string(), std::string("not json"),
        nested(250000), R"({"key":)" + nested(250000)}) {
    // The label is cut to 80 characters because some of these texts are hundreds of thousands
    // long.
    EXPECT_FALSE(shell::decode_call_message(text, kKey).has_value()) << text.substr(0, 80);
  }
}

TEST(Transport, MessagesCarryTheNameCallbacksAndArguments) {
  // The callback is 2^32 - 1, the largest 32-bit number. The payload is a JSON string that itself
  // holds JSON, so it is unescaped first and then parsed again.
  auto call = shell::decode_call_message(
      message(R"("cmd":"a\u0000b","callback":4294967295,"error":7,"payload":"{\"x\":[1]}")"), kKey);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, std::string("a\0b", 3));
  EXPECT_EQ(call->callback, 4294967295u);
  EXPECT_EQ(call->error, 7u);
  EXPECT_EQ(std::get<json>(*call->args), json({{"x", {1}}}));

  call = shell::decode_call_message(message(R"("cmd":"c","callback":1,"error":2,"bytes":[0,255])"),
                                    kKey);
  ASSERT_TRUE(call);
  EXPECT_EQ(std::get<shell::Bytes>(*call->args), (shell::Bytes{0, 255}));

  struct Case {
    std::string rest, error;  // empty error: arguments {}
  };
  // Faults in the arguments do not drop the message: the call is still decoded, with its
  // callbacks, and the error sits in args so that the caller can be answered. The doubled
  // backslash keeps the lone surrogate out of the outer text and leaves it for the second parse.
  const Case cases[] = {
      {R"("cmd":"c","callback":1,"error":2)", ""},
      {R"("cmd":"c","callback":1,"error":2,"payload":"")", ""},
      {R"("cmd":"c","callback":1,"error":2,"bytes":[256])", "the call's bytes are not bytes"},
      {R"("cmd":"c","callback":1,"error":2,"bytes":"ab")", "the call's bytes are not bytes"},
      {R"("cmd":"c","callback":1,"error":2,"payload":{"x":1})",
       "the call's arguments are not JSON"},
      {R"("cmd":"c","callback":1,"error":2,"payload":"{\"x\":\"\\ud800\"}")",
       "the call's arguments are not JSON"},
      {R"("cmd":"c","callback":1,"error":2,"payload":")" + nested(200) + "\"",
       "the call's arguments are nested more than 128 levels deep"},
  };
  for (const auto& c : cases) {
    auto decoded = shell::decode_call_message(message(c.rest), kKey);
    ASSERT_TRUE(decoded) << c.rest;
    if (c.error.empty()) {
      EXPECT_EQ(std::get<json>(*decoded->args), json::object()) << c.rest;
    } else {
      EXPECT_EQ(decoded->args.error(), c.error) << c.rest;
    }
  }

  // Without a name or both callback numbers there is nobody to answer.
  for (const char* rest : {R"("callback":1,"error":2)", R"("cmd":3,"callback":1,"error":2)",
                           R"("cmd":"c","callback":1)", R"("cmd":"c","callback":-1,"error":2)",
                           R"("cmd":"c","callback":4294967296,"error":2)",
                           R"("cmd":"c","callback":1,"error":[[[2]]])"}) {
    // 4294967296 is one more than the largest callback accepted above, so it is refused rather
    // than wrapped to 0.
    EXPECT_FALSE(shell::decode_call_message(message(rest), kKey).has_value()) << rest;
  }
}

}  // namespace
