// Errors as values: every fallible operation returns Result<T> or Status.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

/// An error is its message; the command that receives it decides the wording
/// around it, the log line and the exit code.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

/// The result of an operation that gives nothing back but may fail.
using Status = std::expected<void, Error>;

/// Makes the failing side of a Result or Status.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

/// The success value of a Status.
inline Status Ok() { return {}; }

}  // namespace base
