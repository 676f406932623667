/*
 * Carries calls from pages into the program and events back out to them. An incoming call passes
 * the key check, the origin and permission check and the argument check, in that order, and then
 * goes either to the built-in event and window commands or to the application's command handler.
 * Listening pages are kept in listeners_, which emit() reads to choose the receivers and to build
 * one script for each web view. No lock guards that list here, so the calls that read or change it
 * must not overlap.
 */
#include "shell/bridge.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <utility>

#include "base/fatal.h"
#include "shell/acl.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/transport.h"
#include "shell/window_state.h"

namespace shell {

using nlohmann::json;

bool has_page_interface(std::string_view window_label) {
  return window_label == "main" || window_label == "island";
}

std::string make_invoke_key() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until all 32 are filled. Any other error ends the process, because a partly filled key must
  // not be used.
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      base::fatal("no random source for the invoke key");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", so the key has 64
    // characters.
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  return key;
}

namespace {

// A JavaScript string literal for `text` (JSON strings are JavaScript strings).
std::string js_string(std::string_view text) { return Answer::dump(json(std::string(text))); }

void replace_all(std::string& text, std::string_view token, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that itself contains the token is
  // not expanded again and cannot make the loop endless.
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + with.size())) {
    text.replace(at, token.size(), with);
  }
}

// --- reading the arguments of the shell's own commands --------------------------------------------

base::Result<std::string> string_arg(const Payload& args, std::string_view command,
                                     std::string_view key) {
  return Args{std::string(command), args}.get<std::string>(key);
}

// A number of the page's: a JSON integer from 0 to `max`.
base::Result<std::uint64_t> number_arg(const Payload& args, std::string_view command,
                                       std::string_view key, std::uint64_t max,
                                       std::string_view type_name) {
  Args reader{std::string(command), args};
  auto value = reader.find(key, false);
  if (!value) return std::move(value).take_error();
  const json& v = **value;
  // The JSON library stores integers as signed or unsigned, and both forms are accepted. The sign
  // is tested before the cast, since -1 would otherwise become a huge unsigned number. With a max
  // of 4294967295, the value 4294967296 and the value -1 both fail as "invalid value", while 3.0
  // fails as "invalid type" because it is a floating-point number.
  bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= max
                  : v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
                        static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
  if (in_range) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    return reader.invalid(key, "invalid value: integer `" + v.dump() + "`, expected " +
                                   std::string(type_name));
  }
  return reader.invalid(key, json_type_mismatch(v, type_name));
}

// An event target: a window label as text, or {kind, label}; kind "Any" (or no target) is none.
base::Result<std::optional<std::string>> target_arg(const Payload& args, std::string_view command,
                                                    std::string_view key, bool optional) {
  Args reader{std::string(command), args};
  auto value = reader.find(key, optional);
  if (!value) return std::move(value).take_error();
  if (!*value) return std::optional<std::string>();
  const json& v = **value;
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  if (v.is_object()) {
    std::string kind = v.value("kind", std::string("Any"));
    if (kind == "Any") return std::optional<std::string>();
    // Every kind other than "Any" is resolved by its label alone; the kind itself is not kept, so
    // two kinds with the same label give the same target.
    auto label = v.find("label");
    if (label != v.end() && label->is_string()) {
      return std::optional<std::string>(label->get<std::string>());
    }
    return reader.invalid(key, "the target of kind " + kind + " needs a label");
  }
  return reader.invalid(key, json_type_mismatch(v, "a window label or a target"));
}

base::Result<std::string> event_arg(const Payload& args, std::string_view command) {
  auto name = string_arg(args, command, "event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) return base::err(event_name_refusal(*name));
  return name;
}

// The payload of an event that a page emits, as JSON text (null when absent).
std::string payload_arg(const Payload& args) {
  // A bytes payload, a JSON value that is not an object and a missing key all end as the text
  // "null", so emitting without a payload is not an error.
  if (const json* object = std::get_if<json>(&args); object && object->is_object()) {
    auto it = object->find("payload");
    if (it != object->end()) return Answer::dump(*it);
  }
  return "null";
}

}  // namespace

std::string page_interface_script(std::string_view key, std::string_view window_label,
                                  std::string_view webview_label) {
  // Each token is replaced by a complete JavaScript literal, quotes included, so the label main
  // goes in as "main" with its quotes.
  std::string script = kPageInterfaceSource;
  replace_all(script, "__BRIVET_WINDOW_LABEL__", js_string(window_label));
  replace_all(script, "__BRIVET_WEBVIEW_LABEL__", js_string(webview_label));
  replace_all(script, "__BRIVET_INVOKE_KEY__", js_string(key));
  return script;
}

// Only ASCII letters, digits and the four listed signs pass; bytes of other UTF-8 characters fail.
// An empty name passes, as the loop finds nothing to refuse.
bool is_valid_event_name(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_name_refusal(std::string_view name) {
  return "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name);
}

Bridge::Bridge(App& app, BridgeHost& host, std::string key)
    : app_(app), host_(host), key_(std::move(key)) {}

bool Bridge::accepts_key(std::string_view key) const { return is_invoke_key(key, key_); }

std::string Bridge::script_for(const std::string& window_label,
                               const std::string& webview_label) const {
  return page_interface_script(key_, window_label, webview_label);
}

// Answers false only for a missing or wrong key, and then leaves the answer untouched. True means
// that the call was taken: it has been answered here, or the command handler has taken over
// answering it.
bool Bridge::invoke(PageCall call, Answer answer) {
  // 1. The key: a call without the process's key comes from something that never saw the
  // injected script (another frame, another program); it gets nothing, not even a refusal.
  if (!call.key || !accepts_key(*call.key)) return false;

  // 2 and 3. Where the page comes from, then the permission table. A page whose origin cannot
  // be told is refused like a page of an origin that the table does not list.
  bool allowed = false;
  if (has_page_interface(call.window_label) && call.page_url) {
    PageOrigin origin = classify_page(*call.page_url);
    allowed = check_call(app_.context().permissions, call.command, call.window_label,
                         call.webview_label, origin)
                  .has_value();
  }
  if (!allowed) {
    answer.fail(acl_refusal(call.command));
    return true;
  }
  // Arguments that could not be read are reported only after the permission check, so a refused
  // page sees the same refusal whether its arguments were readable or not.
  if (!call.args) {
    answer.fail(call.args.error());
    return true;
  }

  static constexpr std::string_view kPlugin = "plugin:";
  // A command "plugin:event|listen" is passed on as "event|listen". Names with this prefix never
  // reach the application's handler, even when no area matches.
  if (call.command.starts_with(kPlugin)) {
    route_plugin(call.command.substr(kPlugin.size()), *call.args, call.window_label,
                 call.webview_label, answer);
    return true;
  }

  const auto& handler = app_.builder().command_handler;
  bool handled = false;
  if (handler) {
    // The arguments are moved out, so call.args must not be read after this. The answer is copied,
    // which leaves the local one usable for the "not found" reply below.
    Call forwarded{call.command, std::move(*call.args), call.window_label, call.webview_label,
                   answer};
    handled = handler(app_, std::move(forwarded));
  }
  // The handler drops a call it does not know without answering; a handled call may still
  // answer later, so only an unhandled one is answered here.
  if (!handled) answer.fail("Command " + call.command + " not found");
  return true;
}

void Bridge::route_plugin(const std::string& rest, const Payload& args,
                          const std::string& window_label, const std::string& webview_label,
                          const Answer& answer) {
  // "event|listen" splits into area "event" and command "listen". Without a bar the whole text is
  // the area and the command is empty, which the area then reports as not found.
  std::size_t bar = rest.find('|');
  std::string area = rest.substr(0, bar);
  std::string command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  if (area == "event") {
    event_command(command, args, window_label, webview_label, answer);
  } else if (area == "window") {
    window_command(command, window_label, answer);
  } else {
    answer.fail("plugin " + area + " not found");
  }
}

void Bridge::event_command(const std::string& command, const Payload& args,
                           const std::string& window_label, const std::string& webview_label,
                           const Answer& answer) {
  if (command == "listen") {
    auto event = event_arg(args, command);
    if (!event) return answer.fail(event.error());
    auto target = target_arg(args, command, "target", true);
    if (!target) return answer.fail(target.error());
    auto handler = number_arg(args, command, "handler", UINT32_MAX, "u32");
    if (!handler) return answer.fail(handler.error());
    // The id is taken only after all arguments have been read, so a failed call uses up no number.
    // The page needs the id to unlisten; the handler number is the page's own and is handed back
    // to it on delivery.
    Listener listener{next_listener_id_++, *event, window_label, webview_label, *target,
                      static_cast<std::uint32_t>(*handler)};
    listeners_.push_back(listener);
    return answer.ok(json(listener.id));
  }
  if (command == "unlisten") {
    auto event = event_arg(args, command);
    if (!event) return answer.fail(event.error());
    auto id = number_arg(args, command, "eventId", UINT64_MAX, "u64");
    if (!id) return answer.fail(id.error());
    // A page removes only its own listeners.
    std::erase_if(listeners_, [&](const Listener& l) {
      // The id alone is not enough: event and web view must match as well. When nothing matches,
      // nothing is removed and the page still gets a success.
      return l.id == *id && l.event == *event && l.webview_label == webview_label;
    });
    return answer.ok_null();
  }
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      // The target is required here, so leaving it out or sending null fails. A target of kind
      // "Any" gives none, which makes emit_to act like emit and reach every window.
      auto named = target_arg(args, command, "target", false);
      if (!named) return answer.fail(named.error());
      target = *named;
    }
    auto event = event_arg(args, command);
    if (!event) return answer.fail(event.error());
    auto sent = emit(*event, payload_arg(args), target);
    if (!sent) return answer.fail(sent.error());
    return answer.ok_null();
  }
  answer.fail("Command " + command + " not found");
}

// These commands take no arguments from the page and act on the window that made the call, so a
// page cannot name another window here.
void Bridge::window_command(const std::string& command, const std::string& window_label,
                            const Answer& answer) {
  if (command == "internal_toggle_maximize") {
    auto done = host_.toggle_maximize(window_label);
    return done ? answer.ok_null() : answer.fail(done.error());
  }
  if (command == "is_fullscreen") {
    auto fullscreen = app_.window_state().is_fullscreen(window_label);
    return fullscreen ? answer.ok(json(*fullscreen)) : answer.fail(fullscreen.error());
  }
  if (command == "start_dragging") {
    auto done = host_.start_dragging(window_label);
    return done ? answer.ok_null() : answer.fail(done.error());
  }
  answer.fail("Command " + command + " not found");
}

// Handler numbers belong to the page that registered them and mean nothing to the next page in the
// same web view. This must run before the new page starts to listen, or its fresh listeners would
// be erased too.
void Bridge::page_load_started(const std::string& webview_label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
}

std::size_t Bridge::listener_count(const std::string& webview_label) const {
  std::size_t count = 0;
  for (const auto& l : listeners_) count += l.webview_label == webview_label;
  return count;
}

std::vector<Delivery> Bridge::deliveries(std::string_view event, const std::string& payload_json,
                                         const std::optional<std::string>& target_label) const {
  std::vector<Delivery> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    // The event goes to the target's windows only; a listener that names a window takes the
    // events sent to every window and those sent to that window.
    if (target_label && l.window_label != *target_label) continue;
    // Both tests must pass. Take a listener in window "main" that names "island": an event to
    // every window reaches it, an event to "main" stops here, and an event to "island" already
    // stopped at the test above.
    if (l.target && target_label && *l.target != *target_label) continue;
    out.push_back({l.webview_label, l.handler, l.id, std::string(event), payload_json});
  }
  return out;
}

base::Result<void> Bridge::emit(std::string_view event, const std::string& payload_json,
                                const std::optional<std::string>& target_label) {
  if (!is_valid_event_name(event)) return base::err(event_name_refusal(event));
  std::map<std::string, std::vector<Delivery>> by_webview;
  std::vector<std::string> order;
  // The deliveries are copies made before anything is sent, so a change to listeners_ during
  // sending does not disturb this loop. The map groups them by web view, while order keeps the web
  // views in the sequence of their first matching listener, which the sorted map would lose.
  for (auto& delivery : deliveries(event, payload_json, target_label)) {
    auto [it, inserted] = by_webview.try_emplace(delivery.webview_label);
    if (inserted) order.push_back(delivery.webview_label);
    it->second.push_back(std::move(delivery));
  }
  // Without a delivery function the event is dropped and still counts as success, as does an event
  // that nobody listens to.
  if (!deliver_) return {};
  for (const auto& webview : order) {
    const auto& group = by_webview[webview];
    deliver_(webview, delivery_script(group), group);
  }
  return {};
}

// Builds one script that runs all the given handlers in turn, with parts such as
// b.__run(7,{event:"tick",payload:{"n":1},id:3}). The payload is inserted as it stands, so it must
// be valid JSON: one broken payload would keep the whole script from parsing, and the other
// deliveries in it would be lost. A page without the interface object skips everything.
std::string Bridge::delivery_script(const std::vector<Delivery>& deliveries) {
  // The payload is JSON text made by this program (a JSON value is a JavaScript expression);
  // the event name passed the name check.
  std::string script = "(function(){var b=window.__BRIVET__;if(!b)return;";
  for (const auto& d : deliveries) {
    script += "b.__run(" + std::to_string(d.handler) + ",{event:" + js_string(d.event) +
              ",payload:" + d.payload_json + ",id:" + std::to_string(d.listener_id) + "});";
  }
  script += "})();";
  return script;
}

// Unlike an event payload, the body goes in as a string literal, so the page receives JSON text
// and not a value: callback 5 with body [1] gives b.__answer(5,"[1]").
std::string Bridge::answer_script(std::uint32_t callback, const std::string& body_json) {
  return "(function(){var b=window.__BRIVET__;if(b)b.__answer(" + std::to_string(callback) + "," +
         js_string(body_json) + ");})();";
}

}  // namespace shell
