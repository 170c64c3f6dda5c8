// Record tables: the expectation and error texts of structs, fields and variants.
#include "base/json/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/internal.h"

namespace vl::json {

using namespace internal;  // NOLINT: this file's own helpers

namespace detail {

std::string struct_expectation(std::string_view name) {
  std::string s = "struct ";
  s.append(name);
  return s;
}

// The count picks the noun: n = 1 gives "struct Video with 1 element", while 0 and 9 both give
// "elements".
std::string struct_length_expectation(std::string_view name, size_t n) {
  std::string s = "struct ";
  s.append(name);
  s += " with ";
  write_u64(s, n);
  s += n == 1 ? " element" : " elements";
  return s;
}

// The expectation goes in verbatim, so read_record can pass struct_length_expectation's result:
// "invalid length 2, expected struct Video with 9 elements".
std::string invalid_length_message(size_t n, std::string_view expectation) {
  std::string s = "invalid length ";
  write_u64(s, n);
  s += ", expected ";
  s.append(expectation);
  return s;
}

std::string duplicate_field_message(std::string_view key) {
  std::string s = "duplicate field `";
  s.append(key);
  s += '`';
  return s;
}

std::string missing_field_message(std::string_view key) {
  std::string s = "missing field `";
  s.append(key);
  s += '`';
  return s;
}

// The bracket is only peeked at here; begin_array or begin_object does the entering, so callers
// must not call those again. A negative peek means the input ended, which gets its own message
// instead of a type error.
bool open_container(Reader& r, char open, std::string_view expectation) {
  int c = r.peek_ws();
  if (c != static_cast<unsigned char>(open)) {
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    return r.invalid_type(expectation);
  }
  return open == '[' ? r.begin_array() : r.begin_object();
}

bool read_variant(Reader& r, size_t& index, const std::string_view* names, size_t count,
                  bool unit_object_form) {
  // Linear search by exact text. `index` is written only on a match, so a failed read leaves the
  // caller's value alone.
  auto match = [&](std::string_view s) {
    for (size_t k = 0; k < count; ++k) {
      if (names[k] == s) {
        index = k;
        return true;
      }
    }
    return r.fail_here(unknown_variant_message(s, names, count));
  };
  int c = r.peek_ws();
  if (c == '"') {
    std::string s;
    if (!r.read_string(s)) return false;
    return match(s);
  }
  if (c == '{' && unit_object_form) {
    // {"name": null}
    if (!r.enter()) return false;
    r.eat();
    int k = r.peek_ws();
    if (k < 0) return r.fail_peek("EOF while parsing a value");
    if (k != '"') return r.invalid_type("variant identifier");
    std::string s;
    // The name is matched before the colon is looked for, so an unknown variant is reported ahead
    // of any later syntax error.
    if (!r.read_string(s) || !match(s) || !r.expect_colon()) return false;
    bool is_null = false;
    int v = r.peek_ws();
    if (v < 0) return r.fail_peek("EOF while parsing a value");
    if (v != 'n') return r.invalid_type("unit");
    if (!r.read_null_if_present(is_null)) return false;
    // Pairs with enter() above; every successful path through the object form has to undo that
    // level.
    r.leave();
    // Exactly one member is accepted: after the null only '}' succeeds, and a comma ends in
    // "expected value".
    int e = r.peek_ws();
    if (e == '}') {
      r.eat();
      return true;
    }
    if (e < 0) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (!unit_object_form) return r.invalid_type("a string");
  return r.fail_peek("expected value");
}

}  // namespace detail

}  // namespace vl::json
