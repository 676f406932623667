/*
 * Turns what a page sends into a command name and arguments, by two routes. A request is read in
 * two halves, decode_command_path for the name and decode_call_body for the arguments. A script
 * message goes through decode_call_message, which matches the key on the raw text, parses the
 * envelope and passes a payload string on to decode_call_body. JSON from both routes goes through
 * parse_page_json and its depth bound. Nothing is kept between calls, and unreadable input comes
 * back as an error or nullopt.
 */
#include "shell/transport.h"

#include <utility>

namespace shell {

using nlohmann::json;

// Differing bits are gathered in `diff` with OR, so the loop runs the full length wherever the
// first mismatch stands. Only a difference in length returns early, and that test also keeps
// `key[i]` in range.
bool is_invoke_key(std::string_view given, std::string_view key) {
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  }
  return diff == 0;
}

base::Result<json> parse_page_json(std::string_view text, std::size_t max_depth) {
  // nlohmann's parser keeps its own stack rather than recursing; a container deeper than the
  // bound is left out as it is read, so nothing deep is ever built.
  bool too_deep = false;
  json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json&) {
    bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // The outermost container is reported at depth 0, so a bound of 2 admits depths 0 and 1 and
    // refuses a container at 2. Once set, the flag refuses every later event too.
    if (opens && static_cast<std::size_t>(depth) >= max_depth) too_deep = true;
    return !too_deep;
  };
  // The reader would stop at a NUL byte and answer what stands before it.
  if (text.find('\0') != std::string_view::npos) return base::err("the call's arguments are not JSON");
  json parsed = json::parse(text.begin(), text.end(), keep, false);
  // Tested before the discard check: a tree the callback refused can come back as null instead of
  // discarded, and would then pass for a null the page sent.
  if (too_deep) {
    return base::err("the call's arguments are nested more than " + std::to_string(max_depth) +
                     " levels deep");
  }
  if (parsed.is_discarded()) return base::err("the call's arguments are not JSON");
  return parsed;
}

std::string decode_command_path(std::string_view path) {
  if (path.starts_with("/")) path.remove_prefix(1);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string name;
  name.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, a slash. A cut-off "%2" at the end fails the bound and is
    // copied as it stands. Decoding happens once: "%2541" becomes "%41".
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      name.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      name.push_back(path[i]);
    }
  }
  return name;
}

base::Result<Payload> decode_call_body(std::string_view body, bool bytes) {
  if (bytes) return Payload(Bytes(body.begin(), body.end()));
  if (body.empty()) return Payload(json::object());
  auto parsed = parse_page_json(body);
  if (!parsed) return std::move(parsed).take_error();
  return Payload(std::move(*parsed));
}

namespace {

std::optional<std::uint32_t> callback_number(const json& message, const char* name) {
  auto it = message.find(name);
  // The parser stores -1 as signed and 1.0 as floating point, so both are refused here; 4294967295
  // is the largest number accepted.
  if (it == message.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

base::Result<Payload> message_bytes(const json& bytes) {
  Bytes raw;
  if (!bytes.is_array()) return base::err("the call's bytes are not bytes");
  raw.reserve(bytes.size());
  for (const auto& b : bytes) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      return base::err("the call's bytes are not bytes");
    }
    raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return Payload(std::move(raw));
}

}  // namespace

std::optional<MessageCall> decode_call_message(std::string_view text, std::string_view key) {
  // The key is checked on the raw text: a message without it is never parsed.
  constexpr std::string_view kOpening = R"({"key":")";
  if (!text.starts_with(kOpening)) return std::nullopt;
  std::string_view rest = text.substr(kOpening.size());
  // The two extra characters are the key's closing quote and the comma after it. Testing the size
  // first keeps both substr calls within `rest`.
  if (rest.size() < key.size() + 2 || !is_invoke_key(rest.substr(0, key.size()), key) ||
      rest.substr(key.size(), 2) != "\",") {
    return std::nullopt;
  }

  // The message itself is flat: an object, and at most the array of bytes inside it.
  auto parsed = parse_page_json(text, 2);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& message = *parsed;
  auto command = message.find("cmd");
  auto callback = callback_number(message, "callback");
  auto error = callback_number(message, "error");
  if (command == message.end() || !command->is_string() || !callback || !error) {
    return std::nullopt;
  }

  MessageCall call;
  call.command = command->get<std::string>();
  call.callback = *callback;
  call.error = *error;
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    // From here on, bad arguments are stored in the call instead of dropping it: the callback
    // numbers are known, so the caller can still answer the page. `bytes` wins when both members
    // are present.
    call.args = message_bytes(*bytes);
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    if (payload->is_string()) {
      // The payload is JSON text inside a JSON string, so it is parsed a second time, under the
      // default depth bound and not the envelope's 2.
      call.args = decode_call_body(payload->get_ref<const std::string&>(), false);
    } else {
      call.args = base::err("the call's arguments are not JSON");
    }
  } else {
    call.args = Payload(json::object());
  }
  return call;
}

}  // namespace shell
