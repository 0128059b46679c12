#pragma once
// Errors are values: every operation that can fail returns Result<T>.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace keepctl {

// The failures callers act on, so they ask by value instead of by message.
enum class ErrorKind {
  Other,             // nothing a caller tells apart
  NotFound,          // ENOENT, or a program missing from $PATH
  TooLarge,          // EFBIG: past a read limit
  AlreadyExists,     // EEXIST
  IsDirectory,       // EISDIR
  PermissionDenied,  // EACCES or EPERM
  Unsafe,            // a file others could read or plant, left unused
  NoAnswer,          // a question met end of input (or a read error) instead of an answer
};

// The kind of an errno value (Other for those no caller tells apart).
ErrorKind kindOfErrno(int code);

// A failure message with an optional cause, errno and kind. Wrapping keeps the
// cause, so "writing bao.hcl: permission denied" can still be asked what it is.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other, int code = 0)
      : message_(std::move(message)), kind_(kind), code_(code) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The full message, causes included.
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr when this error has none.
  const Error* cause() const { return cause_.get(); }
  // root(), code() and is() recurse down the causes, one level per wrap.
  // NOLINTBEGIN(misc-no-recursion)
  // The innermost error of the chain (this one when there is no cause).
  const Error& root() const { return cause_ ? cause_->root() : *this; }

  // The errno of this error or of the nearest cause that has one; 0 when none does.
  int code() const {
    if (code_ != 0 || !cause_) return code_;
    return cause_->code();
  }
  // True when this error or any of its causes is of the given kind.
  bool is(ErrorKind kind) const { return kind_ == kind || (cause_ && cause_->is(kind)); }
  // NOLINTEND(misc-no-recursion)

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ErrorKind kind_ = ErrorKind::Other;
  int code_ = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

// An error result with the given message.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// An error result formatted like fmt::format.
template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// An error result "context: cause", keeping the cause. Function comments write
// such a message as "context: <cause>"; any other <word> in a message stands
// for the text put there, "<word>" for that text quoted by quoteText, and a
// message that holds double quotes itself is set in backticks.
inline std::unexpected<Error> wrap(std::string_view context, Error cause) {
  std::string message = fmt::format("{}: {}", context, cause.message());
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

// The error of errno-style failures: strerror(code), carrying code and its kind.
Error systemError(int code);

namespace detail {
// The value a TRY gives: *result, or nothing for a Result<void>. A function
// of its own, so that a TRY used as a statement ignores no [[nodiscard]].
template <class R>
decltype(auto) tryValue(R&& result) {
  return *std::forward<R>(result);
}
}  // namespace detail

}  // namespace keepctl

// Passing errors on, in a function that returns a Result. Each form evaluates
// its expression (a Result) once; on an error it returns from the function,
// otherwise it is the expression's value (nothing for a Result<void>), moved
// out of a temporary. Best written as a statement or an initializer of its own.

// TRY(expr): the value of expr, or its error returned unchanged.
//   TRY(writeFile(path, text, 0644));
//   auto token = TRY(acquireToken(ctx, addr));
#define TRY(...) \
  KEEPCTL_TRY_(KEEPCTL_TRY_NAME_(__COUNTER__), std::unexpected(std::move(keepctl_try_error_)), __VA_ARGS__)

// TRY_WRAP(context, expr): the same, but the error returned is
// wrap(context, error), "<context>: <cause>" with the cause kept; context is
// evaluated only then.
//   auto text = TRY_WRAP(fmt::format("reading {}", path), readFileLimited(path, kLimit));
#define TRY_WRAP(context, ...) \
  KEEPCTL_TRY_(KEEPCTL_TRY_NAME_(__COUNTER__), ::keepctl::wrap(context, std::move(keepctl_try_error_)), __VA_ARGS__)

// How: a statement expression (GCC and clang; __extension__ keeps -Wpedantic
// quiet), its result variable named uniquely so that a TRY inside another
// shadows nothing.
#define KEEPCTL_TRY_NAME_(counter) KEEPCTL_TRY_CONCAT_(keepctl_try_, counter)
#define KEEPCTL_TRY_CONCAT_(a, b) a##b
#define KEEPCTL_TRY_(result, failure, ...)                                                  \
  __extension__({                                                                           \
    auto&& result = (__VA_ARGS__);                                                          \
    if (!result) {                                                                          \
      ::keepctl::Error keepctl_try_error_ = std::forward<decltype(result)>(result).error(); \
      return failure;                                                                       \
    }                                                                                       \
    ::keepctl::detail::tryValue(std::forward<decltype(result)>(result));                    \
  })
