// Errors as values: a message plus the chain of causes beneath it.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vl {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // The system's text for an errno value (strerror), the one form every system call failure takes.
  static Error from_errno(int err);

  // The outermost message alone: what commands answer and background lines print.
  const std::string& message() const { return message_; }
  // Messages beneath the outermost one, nearest first.
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error under a new outermost message; the old message becomes the first cause.
  Error context(std::string outer) const& {
    Error e(std::move(outer));
    e.causes_.reserve(causes_.size() + 1);
    e.causes_.push_back(message_);
    e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
    return e;
  }
  Error context(std::string outer) && {
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    causes.push_back(std::move(message_));
    for (auto& c : causes_) causes.push_back(std::move(c));
    return Error(std::move(outer), std::move(causes));
  }

  // The message followed by every cause, for fatal start-up lines.
  std::string with_causes() const {
    std::string out = message_;
    for (const auto& c : causes_) {
      out += ": ";
      out += c;
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// A value or an error. `Result<void>` carries no value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(failed_);
    return error_;
  }
  Error&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

// An operating-system error as "<text> (os error <code>)", as start-up failures print it.
std::string os_error_text(int err);
// The same in diagnostic form: "Os { code: 2, kind: NotFound, message: \"No such file or
// directory\" }", as request lines of the video server log it.
std::string os_error_diagnostic(int err);

}  // namespace vl

#define VL_CONCAT_INNER(a, b) a##b
#define VL_CONCAT(a, b) VL_CONCAT_INNER(a, b)

// VL_TRY(expr): returns the error of a failed Result<...> from the enclosing function.
#define VL_TRY(expr)                                               \
  do {                                                             \
    auto&& vl_try_result_ = (expr);                                \
    if (!vl_try_result_) return std::move(vl_try_result_).error(); \
  } while (0)

// VL_TRY_ASSIGN(decl, expr): `decl = value of expr`, or returns its error.
#define VL_TRY_ASSIGN(decl, expr) VL_TRY_ASSIGN_IMPL(VL_CONCAT(vl_try_tmp_, __LINE__), decl, expr)
#define VL_TRY_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                        \
  if (!tmp) return std::move(tmp).error();  \
  decl = std::move(tmp).value()
