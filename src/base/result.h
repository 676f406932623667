// Errors as values: a Result holds either a value or an error's display text.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The display text of a failure, as the user or the page will read it.
struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

// What a call that may fail answers for work whose result type is R: Result<R>, except that work
// which already answers a Result keeps it as it is (no Result of a Result).
template <class R>
struct FlatResult {
  using type = Result<R>;
};
template <class T>
struct FlatResult<Result<T>> {
  using type = Result<T>;
};
template <class R>
using flat_result_t = typename FlatResult<R>::type;

template <class R>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

}  // namespace base
