// Typed values out of nlohmann::json documents, with the record reader's error texts.
#include "base/json/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/internal.h"

namespace vl::json {

using namespace internal;  // NOLINT: this file's own helpers

namespace {

// Converts a JSON value to a requested C++ type, or returns an error that describes the value
// found and the type expected. `from_value` forwards to the `FromValue` specialization for the
// type; the primary template has no body, so an unsupported type fails to compile. The integer
// specializations check ranges before narrowing, and the optional one wraps whichever
// specialization handles its inner type. `check_depth` is a separate pass over a whole document,
// which `from_value` doesn't run itself.
template <class T>
struct FromValue;

template <>
struct FromValue<std::string> {
  static Result<std::string> get(const nlohmann::json& v) {
    if (!v.is_string()) return Error(invalid_type_message(v, "a string"));
    return v.get<std::string>();
  }
};
template <>
struct FromValue<bool> {
  static Result<bool> get(const nlohmann::json& v) {
    if (!v.is_boolean()) return Error(invalid_type_message(v, "a boolean"));
    return v.get<bool>();
  }
};

// Accepts integers from 0 to `max`, whether stored signed or unsigned. An integer out of range is
// reported as an invalid value, while any other kind, including a float such as 1.0, is an invalid
// type. For u32, 4294967296 is therefore an invalid value.
Result<uint64_t> unsigned_from_value(const nlohmann::json& v, uint64_t max,
                                     std::string_view expectation) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    uint64_t u =
        v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
    if (u > max) return Error(invalid_value_text(integer_text(u), expectation));
    return u;
  }
  // Only negative integers get here, since the branch above took the rest.
  if (v.is_number_integer()) {
    return Error(invalid_value_text(integer_text(v.get<int64_t>()), expectation));
  }
  return Error(invalid_type_message(v, expectation));
}

template <>
struct FromValue<uint64_t> {
  static Result<uint64_t> get(const nlohmann::json& v) {
    return unsigned_from_value(v, UINT64_MAX, "u64");
  }
};
template <>
struct FromValue<uint32_t> {
  static Result<uint32_t> get(const nlohmann::json& v) {
    auto r = unsigned_from_value(v, UINT32_MAX, "u32");
    if (!r) return std::move(r).error();
    // The cast can't lose bits because the helper has already capped the value at UINT32_MAX.
    return static_cast<uint32_t>(*r);
  }
};
template <>
struct FromValue<int64_t> {
  static Result<int64_t> get(const nlohmann::json& v) {
    // Must come before the signed test: `is_number_integer` is also true for unsigned values, and
    // reading 9223372036854775808 as signed there would skip the range check.
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        return Error(invalid_value_text(integer_text(u), "i64"));
      }
      return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return Error(invalid_type_message(v, "i64"));
  }
};
template <>
struct FromValue<double> {
  static Result<double> get(const nlohmann::json& v) {
    // Integers are accepted too; those beyond 2^53 in magnitude may be rounded to the nearest
    // double.
    if (!v.is_number()) return Error(invalid_type_message(v, "f64"));
    return v.get<double>();
  }
};
// Null becomes an empty optional. Anything else must satisfy the inner type, whose error is passed
// on as it is, so the message doesn't mention that null is also allowed.
template <class T>
struct FromValue<std::optional<T>> {
  static Result<std::optional<T>> get(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = FromValue<T>::get(v);
    if (!r) return std::move(r).error();
    return std::optional<T>(std::move(r).value());
  }
};

}  // namespace

template <class T>
Result<T> from_value(const nlohmann::json& value) {
  return FromValue<T>::get(value);
}

// Fails if an array or object sits at depth `kDepthLimit` or deeper. With a limit of 4, [[[1]]]
// passes and [[[[]]]] fails; scalars don't add a level. The explicit stack keeps deep nesting from
// using up the call stack.
Result<void> check_depth(const nlohmann::json& value) {
  // Containers still to look into, with their depth (the outermost value's is 1).
  std::vector<std::pair<const nlohmann::json*, int>> open;
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    // Copies the entry out before the pop, because later insertions may reuse or reallocate its
    // storage.
    auto [container, depth] = open.back();
    open.pop_back();
    if (depth >= Reader::kDepthLimit) return Error("recursion limit exceeded");
    for (const auto& child : *container)
      if (child.is_structured()) open.emplace_back(&child, depth + 1);
  }
  return {};
}

// The template body is visible only in this source file, so each type used elsewhere needs an
// instantiation here as well as a `FromValue` specialization; without it, callers fail to link.
template Result<std::string> from_value<std::string>(const nlohmann::json&);
template Result<bool> from_value<bool>(const nlohmann::json&);
template Result<uint64_t> from_value<uint64_t>(const nlohmann::json&);
template Result<uint32_t> from_value<uint32_t>(const nlohmann::json&);
template Result<int64_t> from_value<int64_t>(const nlohmann::json&);
template Result<double> from_value<double>(const nlohmann::json&);
template Result<std::optional<std::string>> from_value<std::optional<std::string>>(
    const nlohmann::json&);
template Result<std::optional<bool>> from_value<std::optional<bool>>(const nlohmann::json&);
template Result<std::optional<uint64_t>> from_value<std::optional<uint64_t>>(const nlohmann::json&);
template Result<std::optional<uint32_t>> from_value<std::optional<uint32_t>>(const nlohmann::json&);
template Result<std::optional<int64_t>> from_value<std::optional<int64_t>>(const nlohmann::json&);
template Result<std::optional<double>> from_value<std::optional<double>>(const nlohmann::json&);

}  // namespace vl::json
