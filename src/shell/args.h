// Reading a command's arguments: the value under a key of the call's JSON object, converted to the
// parameter's type, or the failure text that the page receives.
//
//   shell::Args args(call);
//   auto id = args.get<std::string>("id");
//   if (!id) return call.answer.fail(id.error());
//
// Types: std::string, bool, std::int64_t (a JSON integer only), double (any JSON number), and
// std::optional of any of these (absent or null: none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/call.h"

namespace shell {

class Args {
 public:
  // Reads from `call`'s arguments, which must outlive this reader. Any thread.
  explicit Args(const Call& call) : command_(call.command), payload_(call.args) {}
  Args(std::string command, const Payload& payload)
      : command_(std::move(command)), payload_(payload) {}

  template <class T>
  base::Result<T> get(std::string_view key) const;

  // The raw value under `key`, for readers of other types; null when an optional key is absent
  // or null. Fails on a bytes payload, and on a required key that is absent.
  base::Result<const nlohmann::json*> find(std::string_view key, bool optional) const;
  // The argument failure text for `key` around `reason` (a mismatch or an out-of-range value).
  base::Error invalid(std::string_view key, const std::string& reason) const;

 private:
  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  template <class T>
  base::Result<T> convert(std::string_view key, const nlohmann::json& value) const;

  template <class T>
  static constexpr bool kReadable =
      std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
      std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>;

  std::string command_;
  const Payload& payload_;
};

// The JSON reader's description of `value` where `expected` was wanted, as in
// "invalid type: string \"3\", expected i64".
std::string json_type_mismatch(const nlohmann::json& value, std::string_view expected);

template <class T>
base::Result<T> Args::get(std::string_view key) const {
  if constexpr (IsOptional<T>::value) {
    using Inner = typename T::value_type;
    static_assert(kReadable<Inner>, "arguments are read as string, bool, int64_t or double");
    auto found = find(key, true);
    if (!found) return std::move(found).take_error();
    if (*found == nullptr) return T{};
    auto value = convert<Inner>(key, **found);
    if (!value) return std::move(value).take_error();
    return T{std::move(value).value()};
  } else {
    static_assert(kReadable<T>, "arguments are read as string, bool, int64_t or double");
    auto found = find(key, false);
    if (!found) return std::move(found).take_error();
    return convert<T>(key, **found);
  }
}

template <>
base::Result<std::string> Args::convert<std::string>(std::string_view, const nlohmann::json&) const;
template <>
base::Result<bool> Args::convert<bool>(std::string_view, const nlohmann::json&) const;
template <>
base::Result<std::int64_t> Args::convert<std::int64_t>(std::string_view, const nlohmann::json&) const;
template <>
base::Result<double> Args::convert<double>(std::string_view, const nlohmann::json&) const;

}  // namespace shell
