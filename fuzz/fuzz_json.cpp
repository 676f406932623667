// The JSON reader on any text: it never throws; a document that reads writes out and reads back
// to itself, and the lenient reader of peers' bodies agrees with it; a failure says where, as
// " at line L column C".
//
// Input: the text.
#include <cctype>
#include <string>

#include "base/json.h"
#include "fuzz.h"

namespace {

// Whether `text` ends with " at line L column C".
bool says_where(const std::string& text) {
  std::size_t at = text.rfind(" at line ");
  if (at == std::string::npos) return false;
  std::string_view rest = std::string_view(text).substr(at + 9);
  auto digits = [&rest] {
    std::size_t n = 0;
    while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n;
    rest.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || rest.substr(0, 8) != " column ") return false;
  rest.remove_prefix(8);
  return digits() && rest.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text(data, size);
  auto value = base::parse_json(text);
  nlohmann::json lenient = base::parse_json_or_null(text);
  (void)base::string_member(lenient, "error");
  if (!value) {
    fuzz::check(says_where(value.error()), "a failure says where", value.error());
    fuzz::check(lenient.is_null(), "the lenient reader refuses what the reader refuses");
    return 0;
  }
  fuzz::check(lenient == *value, "the lenient reader reads the same document");
  std::string written = value->dump();
  auto again = base::parse_json(written);
  fuzz::check(again.ok(), "a written document reads", written);
  fuzz::check(*again == *value, "a written document reads as itself", written);
  return 0;
}
