/*
 * Turns the JSON that a page sends as command arguments into C++ values, or into the error text
 * the page gets back. The lookup in find() runs first and rejects byte payloads and absent
 * required keys; the convert() specializations then check the JSON type and extract the value.
 * Failures on both steps go through invalid(), which wraps the reason with the key and the command
 * name, and type mismatches take their reason from json_type_mismatch().
 */
#include "shell/args.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

namespace shell {

namespace {

// A string as the reader quotes it in its messages: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up are copied unchanged; as signed
  // values they would be negative and pass the control character test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// A floating-point number in plain decimal notation (never an exponent), always with a decimal
// point: 2.5, 3.0, -0.0.
std::string float_text(double value) {
  // Fixed notation writes out every digit, up to 309 before the point for the largest doubles,
  // hence the big buffer.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(buffer, end) : std::to_string(value);
  // The conversion writes 3.0 as "3"; the added ".0" keeps it apart from an integer in the
  // message.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// What the reader found, as its messages name it.
std::string unexpected(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string: return "string " + quoted(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  return "unit";
}

}  // namespace

std::string json_type_mismatch(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

base::Error Args::invalid(std::string_view key, const std::string& reason) const {
  return base::err("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
                   reason);
}

base::Result<const nlohmann::json*> Args::find(std::string_view key, bool optional) const {
  const auto* json = std::get_if<nlohmann::json>(&payload_);
  if (!json) {
    return invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  const nlohmann::json* value = nullptr;
  // JSON that is not an object, such as an array, is treated as having no keys.
  if (json->is_object()) {
    auto it = json->find(key);
    if (it != json->end()) value = &*it;
  }
  // An explicit null counts as absent only for an optional key. For a required key the JSON null
  // itself is returned, so convert() reports "invalid type: null" and not a missing key.
  if (optional) return value && !value->is_null() ? value : nullptr;
  if (!value) {
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return value;
}

template <>
base::Result<std::string> Args::convert<std::string>(std::string_view key,
                                                     const nlohmann::json& value) const {
  if (!value.is_string()) return invalid(key, json_type_mismatch(value, "a string"));
  return value.get<std::string>();
}

template <>
base::Result<bool> Args::convert<bool>(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_boolean()) return invalid(key, json_type_mismatch(value, "a boolean"));
  return value.get<bool>();
}

template <>
base::Result<std::int64_t> Args::convert<std::int64_t>(std::string_view key,
                                                       const nlohmann::json& value) const {
  // Only an integer literal: the reader keeps "3.0" and "3e0" as floating point.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // The cast below needs this bound: 9223372036854775807 still fits, while 9223372036854775808
    // would turn negative and is refused as an invalid value, not as a wrong type.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid(key, "invalid value: integer `" + std::to_string(number) + "`, expected i64");
    }
    return static_cast<std::int64_t>(number);
  }
  return invalid(key, json_type_mismatch(value, "i64"));
}

template <>
base::Result<double> Args::convert<double>(std::string_view key, const nlohmann::json& value) const {
  // Integers are accepted too, so 3 reads as 3.0; beyond 2^53 they may be rounded.
  if (!value.is_number()) return invalid(key, json_type_mismatch(value, "f64"));
  return value.get<double>();
}

}  // namespace shell
