/*
 * Parses by recursive descent over one forward-moving cursor, with a single byte of lookahead.
 * parse_value picks a parser from the first byte, and arrays and objects call back into it for
 * their elements. The first error throws a Failure that already carries its position, which
 * unwinds all open levels, and read_json turns it into an error result. Positions come from the
 * cursor, so whether a check runs before or after consuming a byte decides which of the two fail
 * methods it uses.
 */
#include "pack/json_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>

namespace pack {

namespace {

struct Failure {
  std::string text;
};

// Good for one document: the cursor and the depth are never reset. It holds only a view, so the
// text must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  nlohmann::json document() {
    nlohmann::json value = parse_value();
    if (peek_past_space()) fail_peek("trailing characters");
    return value;
  }

 private:
  // --- positions -----------------------------------------------------------------------------
  std::string where(std::size_t index) const {
    std::size_t start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(index - start);
  }
  // At the byte just consumed.
  [[noreturn]] void fail(const char* what) const { throw Failure{what + where(i_)}; }
  // At the byte about to be read (the end, when there is none).
  [[noreturn]] void fail_peek(const char* what) const {
    throw Failure{what + where(std::min(s_.size(), i_ + 1))};
  }

  bool at_end() const { return i_ >= s_.size(); }

  // Skips white space; the next byte, if any.
  std::optional<char> peek_past_space() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) {
      ++i_;
    }
    if (at_end()) return std::nullopt;
    return s_[i_];
  }

  // --- values --------------------------------------------------------------------------------
  nlohmann::json parse_value() {
    auto next = peek_past_space();
    if (!next) fail_peek("EOF while parsing a value");
    switch (*next) {
      case 'n':
        ++i_;
        expect_ident("ull");
        return nullptr;
      case 't':
        ++i_;
        expect_ident("rue");
        return true;
      case 'f':
        ++i_;
        expect_ident("alse");
        return false;
      case '-':
        // The sign is consumed here, so parse_number steps back one byte to include it in the
        // number's text.
        ++i_;
        return parse_number(false);
      case '"':
        ++i_;
        return parse_string();
      case '[':
        return nested([this] { return parse_array(); });
      case '{':
        return nested([this] { return parse_object(); });
      default:
        if (*next >= '0' && *next <= '9') return parse_number(true);
        fail_peek("expected value");
    }
  }

  template <class F>
  nlohmann::json nested(F parse) {
    // Starting from 128, the 127th open level leaves 1 and passes, and the 128th reaches 0. This
    // bounds the recursion and so the stack. A throw skips the restoring increment, which does not
    // matter as the reader is then dropped.
    if (--depth_left_ == 0) fail_peek("recursion limit exceeded");
    ++i_;
    nlohmann::json value = parse();
    ++depth_left_;
    return value;
  }

  // Does not look past the word: "nullx" reads as null here, and document() then rejects the x as
  // trailing characters.
  void expect_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) fail("EOF while parsing a value");
      if (s_[i_++] != expected) fail("expected ident");
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  nlohmann::json parse_number(bool positive) {
    std::size_t start = positive ? i_ : i_ - 1;
    if (at_end()) fail("EOF while parsing a value");
    char first = s_[i_++];
    if (first == '0') {
      if (!at_end() && digit(s_[i_])) fail_peek("invalid number");
    } else if (digit(first)) {
      while (!at_end() && digit(s_[i_])) ++i_;
    } else {
      fail("invalid number");
    }
    bool integer = true;
    if (!at_end() && s_[i_] == '.') {
      integer = false;
      ++i_;
      if (at_end()) fail_peek("EOF while parsing a value");
      if (!digit(s_[i_])) fail_peek("invalid number");
      while (!at_end() && digit(s_[i_])) ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integer = false;
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) fail("EOF while parsing a value");
      if (!digit(s_[i_++])) fail("invalid number");
      while (!at_end() && digit(s_[i_])) ++i_;
    }
    std::string text(s_.substr(start, i_ - start));
    if (integer) {
      // strtoull and strtoll report overflow through errno, so it is cleared first. An integer
      // beyond 64 bits, such as 18446744073709551616, falls through and becomes a double.
      errno = 0;
      if (positive) {
        unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) return static_cast<std::uint64_t>(value);
      } else {
        long long value = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return static_cast<std::int64_t>(value);
      }
    }
    double value = std::strtod(text.c_str(), nullptr);
    // 1e400 overflows to infinity and is refused; 1e-400 merely rounds toward zero and is kept.
    if (std::isinf(value)) fail("number out of range");
    return value;
  }

  unsigned hex4() {
    // The cursor never exceeds the size, so the subtraction cannot wrap. It moves to the end so
    // that the error points there.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      fail("EOF while parsing a string");
    }
    unsigned value = 0;
    bool good = true;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
      else good = false;
    }
    // All four bytes are consumed before they are judged, so a bad digit is reported at the
    // position of the fourth.
    i_ += 4;
    if (!good) fail("invalid escape");
    return value;
  }

  // Splits a code point into six-bit groups from the low end; the lead byte takes the rest and
  // marks the length. For 0xE9 the bytes are 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  void parse_escape(std::string& out) {
    if (at_end()) fail("EOF while parsing a string");
    char c = s_[i_++];
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: fail("invalid escape");
    }
    unsigned n = hex4();
    if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return;
    }
    for (char expected : {'\\', 'u'}) {
      if (at_end()) fail("EOF while parsing a string");
      if (s_[i_++] != expected) fail("unexpected end of hex escape");
    }
    unsigned low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
    // Each half of the pair gives ten bits. For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    append_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00));
  }

  std::string parse_string() {
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\\') {
        ++i_;
        parse_escape(out);
      } else if (static_cast<unsigned char>(c) < 0x20) {
        ++i_;
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        // Bytes from 0x80 up are copied unchanged; the unsigned cast above keeps them from
        // counting as negative and so as control characters.
        out += c;
        ++i_;
      }
    }
  }

  nlohmann::json parse_array() {
    nlohmann::json array = nlohmann::json::array();
    bool first = true;
    while (true) {
      auto next = peek_past_space();
      if (next == ']') {
        ++i_;
        return array;
      }
      // A comma right after "[" takes the next branch instead and then fails in parse_value with
      // "expected value".
      if (next == ',' && !first) {
        ++i_;
        next = peek_past_space();
      } else if (next) {
        if (!first) fail_peek("expected `,` or `]`");
        first = false;
      } else {
        fail_peek("EOF while parsing a list");
      }
      // Reached with "]" only after a comma, since the check above has already returned for an
      // empty or finished array.
      if (next == ']') fail_peek("trailing comma");
      if (!next) fail_peek("EOF while parsing a value");
      array.push_back(parse_value());
    }
  }

  nlohmann::json parse_object() {
    nlohmann::json object = nlohmann::json::object();
    bool first = true;
    while (true) {
      auto next = peek_past_space();
      if (next == '}') {
        ++i_;
        return object;
      }
      if (next == ',' && !first) {
        ++i_;
        next = peek_past_space();
      } else if (next) {
        if (!first) fail_peek("expected `,` or `}`");
        first = false;
      } else {
        fail_peek("EOF while parsing an object");
      }
      if (next == '}') fail_peek("trailing comma");
      if (!next) fail_peek("EOF while parsing a value");
      if (next != '"') fail_peek("key must be a string");
      ++i_;
      std::string key = parse_string();
      auto colon = peek_past_space();
      if (!colon) fail_peek("EOF while parsing an object");
      if (*colon != ':') fail_peek("expected `:`");
      ++i_;
      // A repeated key overwrites the earlier value: {"a":1,"a":2} gives 2 for a.
      object[key] = parse_value();
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = 128;
};

}  // namespace

// Other exceptions, such as running out of memory, pass through to the caller.
base::Result<nlohmann::json> read_json(std::string_view text) {
  try {
    return Reader(text).document();
  } catch (const Failure& failure) {
    return base::err(failure.text);
  }
}

}  // namespace pack
