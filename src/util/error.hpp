#pragma once
// Errors are values: every operation that can fail returns Result<T>.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace keepctl {

// A failure message with an optional cause. Wrapping keeps the cause, so
// "writing bao.hcl: permission denied" can still be asked for its cause.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The full message, causes included.
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr when this error has none.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when there is no cause).
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// An error result with the given message.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// An error result formatted like fmt::format.
template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// An error result "context: cause", keeping the cause.
inline std::unexpected<Error> wrap(std::string_view context, Error cause) {
  std::string message = fmt::format("{}: {}", context, cause.message());
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

// The error of errno-style failures: strerror(code).
Error systemError(int code);

}  // namespace keepctl
