// One result type for the whole shell: a value, or an error carrying the exact text the user (or the page)
// is shown. A failure travels up as a value; no exception crosses a thread or a C callback.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorval {

struct Error {
  std::string text;
  // The system's error number when the failure is a system call's (the text is then the system's words for
  // it, see platform/util/system_error.hpp), else 0. Callers that word system errors their own way read it.
  // Two errors are the same when their texts are: the text is what the user is shown.
  int system_code = 0;
  friend bool operator==(const Error& a, const Error& b) { return a.text == b.text; }
};

inline Error err(std::string text) { return Error{std::move(text)}; }

namespace detail {

// Reading the value of a failure, or the error of a success, is a fault of the caller. The check stays on in
// release builds (unlike `assert`): going on would hand out a value that is not there.
[[noreturn]] inline void result_misused(const char* what) {
  std::fprintf(stderr, "quorval: Result::%s called on the wrong alternative\n", what);
  std::abort();
}

}  // namespace detail

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_value();
    return std::get<0>(v_);
  }
  const T& value() const& {
    check_value();
    return std::get<0>(v_);
  }
  T&& value() && {
    check_value();
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& {
    check_error();
    return std::get<1>(v_);
  }
  Error&& error() && {
    check_error();
    return std::get<1>(std::move(v_));
  }
  const std::string& error_text() const { return error().text; }

  friend bool operator==(const Result&, const Result&) = default;

 private:
  void check_value() const {
    if (!ok()) detail::result_misused("value");
  }
  void check_error() const {
    if (ok()) detail::result_misused("error");
  }

  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    check_error();
    return *e_;
  }
  Error&& error() && {
    check_error();
    return std::move(*e_);
  }
  const std::string& error_text() const { return error().text; }

  friend bool operator==(const Result&, const Result&) = default;

 private:
  void check_error() const {
    if (ok()) detail::result_misused("error");
  }

  std::optional<Error> e_;
};

inline Result<void> ok() { return {}; }

}  // namespace quorval

// Evaluates a Result expression; on failure leaves the enclosing function with its error, otherwise yields the
// value (for Result<void>, nothing). QV_TRY and QV_TRY_VOID leave with `return`; QV_CO_TRY and QV_CO_TRY_VOID,
// for coroutines (a `Task<Result<T>>` body), with `co_return`. Uses a GNU statement expression, which GCC and
// Clang support. Each expansion names its temporary uniquely, so the macros nest.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_TRY_IMPL(leave, expr, name)             \
  __extension__({                                  \
    auto&& name = (expr);                          \
    if (!name.ok()) leave std::move(name).error(); \
    std::move(name).value();                       \
  })
#define QV_TRY_VOID_IMPL(leave, expr, name)        \
  do {                                             \
    auto&& name = (expr);                          \
    if (!name.ok()) leave std::move(name).error(); \
  } while (0)
#define QV_TRY(expr) QV_TRY_IMPL(return, expr, QV_CONCAT(qv_try_result_, __COUNTER__))
#define QV_TRY_VOID(expr) QV_TRY_VOID_IMPL(return, expr, QV_CONCAT(qv_try_result_, __COUNTER__))
#define QV_CO_TRY(expr) QV_TRY_IMPL(co_return, expr, QV_CONCAT(qv_try_result_, __COUNTER__))
#define QV_CO_TRY_VOID(expr) QV_TRY_VOID_IMPL(co_return, expr, QV_CONCAT(qv_try_result_, __COUNTER__))
