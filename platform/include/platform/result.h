// Failures are values: an operation returns its value or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::string message;
};

// Holds exactly one of a value or an Error; with the default monostate, Status says only success
// or failure.
template <class T = std::monostate>
class [[nodiscard]] Result {
 public:
  // Only Status can be default-built, and that state is success, so return {} in a Status function
  // means it worked.
  Result() requires std::is_same_v<T, std::monostate> : state_(std::monostate{}) {}
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  // Check ok() first: value() on an error, or error() on a value, throws std::bad_variant_access
  // from std::get.
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

using Status = Result<>;

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace platform
