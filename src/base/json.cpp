#include "base/json.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/file.h"
#include "base/text.h"

namespace base {

namespace {

// Reads a document without building it, only to learn where the reader gave up: the byte
// offset that it reports with its failure.
struct FailureFinder final : nlohmann::json_sax<nlohmann::json> {
  std::size_t position = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&,
                   const nlohmann::detail::exception&) override {
    position = at;
    return false;
  }
};

// " at line L column C" for a byte offset, counted as the reader counts for its syntax errors.
std::string where_in(std::string_view text, std::size_t position) {
  position = std::min(position, text.size());
  std::string_view before = text.substr(0, position);
  std::size_t lines = 1;
  for (char c : before) lines += c == '\n';
  std::size_t line_start = before.rfind('\n');
  std::size_t column = line_start == std::string_view::npos ? position : position - line_start - 1;
  return " at line " + std::to_string(lines) + " column " + std::to_string(column);
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  // The reader takes a NUL byte for the end of its input and would answer what stands before it:
  // a text that holds one is no JSON.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return err("invalid literal: a NUL byte" + where_in(text, nul));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    // The reader says "[json.exception.parse_error.N] parse error at line L, column C: WHAT";
    // the page is told "WHAT at line L column C".
    std::string message = error.what();
    std::string where;
    if (auto at = message.find(" at line "); at != std::string::npos) {
      auto end = message.find(": ", at);
      where = message.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (auto comma = where.find(", column "); comma != std::string::npos) {
        where.replace(comma, 1, "");
      }
    } else {
      where = " at line 1 column " + std::to_string(error.byte);
    }
    auto colon = message.find(": ");
    std::string what = colon == std::string::npos ? message : message.substr(colon + 2);
    // The token it quotes may stop inside a character: the text stays UTF-8 all the same.
    return err(decode_utf8_lossy(what + where));
  } catch (const nlohmann::json::exception& error) {
    // Anything else the reader refuses (a number too large for a double, "1e999") makes the
    // text no JSON as well: "[json.exception.out_of_range.N] WHAT" becomes "WHAT at line L column C".
    std::string message = error.what();
    if (auto close = message.find("] ");
        message.starts_with("[json.exception.") && close != std::string::npos) {
      message.erase(0, close + 2);
    }
    FailureFinder finder;
    nlohmann::json::sax_parse(text, &finder);
    return err(message + where_in(text, finder.position));
  }
}

Result<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::move(text).take_error();
  return parse_json(*text);
}

nlohmann::json parse_json_or_null(std::string_view text) {
  if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return nullptr;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

const std::string* string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace base
