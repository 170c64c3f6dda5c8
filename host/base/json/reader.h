// The JSON reader's cursor and error texts, the output form and the string writer; the
// record machinery (base/json/records.h) and the entry points (base/json/json.h) build on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace vl::json {

// ---------------------------------------------------------------------------------------------
// Output form.

struct Form {
  bool pretty = false;
  int depth = 0;  // nesting depth of the value being written (pretty form only)

  static constexpr Form compact() { return {false, 0}; }
  static constexpr Form pretty_at(int depth = 0) { return {true, depth}; }
  constexpr Form nested() const { return {pretty, depth + 1}; }
};

// Appends `s` as a JSON string: quotes, \" \\ \b \t \n \f \r, \u00XX for other controls below
// U+0020, everything else (solidus, U+007F, non-ASCII) unchanged.
void write_string(std::string& out, std::string_view s);
void write_u64(std::string& out, uint64_t v);
// Line break plus two spaces per level.
void write_newline_indent(std::string& out, int depth);

// ---------------------------------------------------------------------------------------------
// Reader.

class Reader {
 public:
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  size_t index() const { return pos_; }

  // Skips JSON whitespace (space, tab, line feed, carriage return); the next byte, or -1 at end.
  int peek_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }

  // ---- errors. Each `fail_*` records the first error only and returns false.
  bool failed() const { return failed_; }
  // Positioned at the byte about to be read.
  bool fail_peek(std::string_view message);
  // Positioned after the last byte read.
  bool fail_here(std::string_view message);
  // Not yet positioned; a later `fix_position` places it after the last byte read then.
  bool fail_unpositioned(std::string message);
  void fix_position();
  // "{message} at line L column C".
  Error error() const;
  const std::string& message() const { return message_; }
  size_t error_line() const;
  size_t error_column() const;

  // ---- building blocks of the value readers (all return false on error).
  // Reads "null" when the next value starts with 'n'; `is_null` tells whether it did.
  bool read_null_if_present(bool& is_null);
  // A JSON string (escapes decoded) into `out`; other values fail as invalid type.
  bool read_string(std::string& out, std::string_view expectation = "a string");
  bool read_bool(bool& out, std::string_view expectation = "a boolean");
  // Integers 0..max; negatives and larger integers are invalid values, other values invalid types.
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expectation);
  // Any well-formed value, dropped.
  bool skip_value();
  // Reports the value at the read position as the wrong type ("invalid type: ..."), or the
  // malformed-text error met while looking at it.
  bool invalid_type(std::string_view expectation);
  // ":" between a key and its value.
  bool expect_colon();

  // Arrays: call `begin_array` after peeking '['; then `next_element(first, has)` with a
  // caller-held `first = true` until has == false; then `end_array`. `end_array` also reports
  // "trailing characters" / "trailing comma" when values remain.
  bool begin_array();
  bool next_element(bool& first, bool& has);
  bool end_array();
  // Objects: `begin_object` after peeking '{'; `next_key(first, key, has)` yields each key (a
  // view that lives until the next read) until has == false; the caller then reads the value
  // after `expect_colon`. `end_object` eats the closing brace.
  bool begin_object();
  bool next_key(bool& first, std::string_view& key, bool& has);
  bool end_object();
  // The loop of `next_key` for an object just begun: `member(key)` reads from the colon on and
  // answers false on failure. Stops before the closing brace, for `end_object`.
  template <class F>
  bool each_key(F&& member) {
    bool first = true;
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!next_key(first, key, has)) return false;
      if (!has) return true;
      if (!member(key)) return false;
    }
  }
  // Leaves the nesting level entered by begin_array/begin_object (done by end_* otherwise).
  void leave() { ++remaining_depth_; }
  // After the top-level value: only whitespace may follow.
  bool expect_end();

  // Used by enum readers: the depth counter for a nested container.
  bool enter();

 private:
  bool parse_string_raw(std::string_view& out);  // after the opening quote was eaten
  bool parse_escape();
  bool parse_unicode_escape();
  bool decode_hex4(uint16_t& out);
  bool parse_ident(std::string_view rest);
  // Number parsing: `out_*` describes the value for messages.
  enum class NumKind { U64, I64, F64 };
  struct Number {
    NumKind kind{};
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };
  // Reads a number from its sign or first digit on.
  bool parse_number(Number& out);
  bool scan_number_tail(bool positive, uint64_t significand, size_t start, Number& out);
  // The fraction and exponent after a number's integer part; `eof_is_invalid` reports a number
  // cut off by the end of input as invalid rather than as an early end.
  bool scan_fraction_exponent(bool& is_float, bool eof_is_invalid);
  // Steps over the comma before the next item of a container closed by `close`; `c` is the peeked
  // character, then the item's first one.
  bool before_item(int& c, bool& first, char close);
  bool skip_string();
  std::pair<size_t, size_t> position_of(size_t index) const;
  bool fail_at(size_t index, std::string_view message);  // the first failure is kept

  std::string_view text_;
  size_t pos_ = 0;
  int remaining_depth_ = kDepthLimit;
  std::string scratch_;

  bool failed_ = false;
  bool positioned_ = false;
  size_t err_index_ = 0;
  std::string message_;
};

// ---------------------------------------------------------------------------------------------
// Describing values in the reader's words (for command-argument errors too).

// `null`, `boolean \`true\``, `integer \`5\``, `floating point \`60.0\``, `string "abc"`,
// `sequence`, `map`.
std::string describe(const nlohmann::json& value);
std::string describe_float(double v);
std::string describe_string(std::string_view s);
// "invalid type: {describe(value)}, expected {expectation}".
std::string invalid_type_message(const nlohmann::json& value, std::string_view expectation);
// "unknown variant `v`, expected `a` or `b`" (one: `a`; three or more: one of `a`, `b`, `c`).
std::string unknown_variant_message(std::string_view value, const std::string_view* names,
                                    size_t count);

// Converts one value of a JSON DOM (a command argument) to T, with the same texts as the reader
// but no position: T is std::string, bool, uint64_t, uint32_t, int64_t, double, or std::optional
// of one of them (null gives none).
template <class T>
Result<T> from_value(const nlohmann::json& value);

// Fails with "recursion limit exceeded" when `value` nests more arrays and objects than the
// reader takes (Reader::kDepthLimit - 1). Iterative, so a value of any depth is safe to check.
Result<void> check_depth(const nlohmann::json& value);

}  // namespace vl::json
