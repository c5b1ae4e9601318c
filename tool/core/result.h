// How the tool's units report a failure to their caller: a function that can fail returns a
// result<T>, either its value or an `error` with the message to show and, where a caller words
// its own message around it, the errno behind it. Only the command entry points turn an error
// into a status and a line on `err`. Exceptions are caught at one level each: the registry's
// public functions catch those of its engines (database library calls deep inside) and return a
// result; std::bad_alloc and the command line's parse errors are caught in main.
#ifndef TOOL_RESULT_H
#define TOOL_RESULT_H

#include <cstring>
#include <string>
#include <utility>
#include <variant>

struct error {
  std::string message;  // what failed and where, ready to show
  int code = 0;         // the errno behind it, 0 when there is none
  int status = 0;       // the exit status it calls for (status.h) where the unit knows it, else 0
  std::string detail;   // the failure without its place, where a caller shows both (JSON)
};

// The error of a failed system call: its errno, with the system's text as the message, for
// callers that name the file themselves.
inline error system_error_of(int code) {
  return error{.message = std::strerror(code), .code = code, .status = 0, .detail = {}};
}

// The error of a failure that its message alone tells: `return error_of("the text is empty");`.
inline error error_of(std::string message) {
  return error{.message = std::move(message), .code = 0, .status = 0, .detail = {}};
}

template <typename T = void>
class [[nodiscard]] result {
 public:
  result(T value) : state_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit
  result(error failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  T &value() & { return std::get<0>(state_); }
  const T &value() const & { return std::get<0>(state_); }
  T &&value() && { return std::get<0>(std::move(state_)); }
  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

  // The failure; only when not ok().
  const error &failure() const { return std::get<1>(state_); }
  // The errno of the failure, 0 when ok(): for callers that tell one errno from another.
  int code() const { return ok() ? 0 : failure().code; }

 private:
  std::variant<T, error> state_;
};

template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  result(error failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT: implicit

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const error &failure() const { return failure_; }
  int code() const { return ok_ ? 0 : failure_.code; }

 private:
  error failure_;
  bool ok_ = true;
};

// Success for a function with no value to give: `return done();`.
inline result<> done() {
  return {};
}

// 0 or errno as a result, for wrapping a system call's outcome.
inline result<> from_errno(int code) {
  return code == 0 ? result<>{} : result<>{system_error_of(code)};
}

#endif
