#include "base/json.h"

#include <string>

#include "base/file.h"
#include "base/text.h"

namespace base {

Result<nlohmann::json> parse_json(std::string_view text) {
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
    return err(what + where);
  }
}

Result<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::move(text).take_error();
  return parse_json(*text);
}

nlohmann::json parse_json_or_null(std::string_view text) {
  if (!is_valid_utf8(text)) return nullptr;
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
