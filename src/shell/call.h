// A page's call of a command, as the command handler receives it, and its one-shot answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Bytes = std::vector<std::uint8_t>;

// A call's arguments: a JSON value (normally an object), or raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

// Sends a call's answer back to the page, once. Usable from any thread; the shell carries the
// answer to the page through the main thread. Copies share the one answer: the first send wins.
class Answer {
 public:
  // Receives (succeeded, body): the body is JSON text.
  using Sink = std::function<void(bool ok, std::string body)>;

  Answer() = default;
  explicit Answer(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Success with a value given as JSON text.
  void ok_text(std::string json_text) const { send(true, std::move(json_text)); }
  // Success with a JSON value, written compactly.
  void ok(const nlohmann::json& value) const { send(true, dump(value)); }
  // Success with a JSON value whose object keys keep their order.
  void ok(const nlohmann::ordered_json& value) const { send(true, dump(value)); }
  // Success with nothing: the page receives null.
  void ok_null() const { send(true, "null"); }
  // Failure with a message for the user: the page receives it as a JSON string.
  void fail(const std::string& message) const { send(false, dump(nlohmann::json(message))); }
  // Failure with a JSON value.
  void fail_value(const nlohmann::json& value) const { send(false, dump(value)); }

  // Compact JSON text; invalid UTF-8 in strings becomes U+FFFD rather than an exception.
  template <class Json>
  static std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  bool answered() const { return state_ && state_->sent.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> sent{false};
  };
  void send(bool ok, std::string body) const {
    if (!state_ || state_->sent.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(body));
  }
  std::shared_ptr<State> state_;
};

struct Call {
  std::string command;
  Payload args = nlohmann::json::object();
  std::string window_label;
  std::string webview_label;
  Answer answer;
};

}  // namespace shell
