// The strict record reader: positions and errors, tokens, containers, skipping.
#include "base/json/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/internal.h"
#include "base/utf8.h"

namespace vl::json {

using namespace internal;  // NOLINT: this file's own helpers

// ---------------------------------------------------------------------------------------------
// Reader: errors.

bool Reader::fail_at(size_t index, std::string_view message) {
  // A caller unwinding after a failure may report again; keeping the first message and position
  // means the error names the original fault. Returning false lets callers write `return fail_…`.
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  // The clamp is for errors at the end of input, where `fail_peek` passes one past the size: for
  // "[1" the index 3 becomes 2, so the error is at column 2.
  err_index_ = std::min(text_.size(), index);
  message_.assign(message);
  return false;
}

// Counts the peeked byte as read without moving `pos_`. For "[x" with `pos_` at 1 the index is 2,
// so the column includes the "x".
bool Reader::fail_peek(std::string_view message) { return fail_at(pos_ + 1, message); }

bool Reader::fail_here(std::string_view message) { return fail_at(pos_, message); }

// For faults found away from the cursor. Until `fix_position` runs, the error getters use the
// current `pos_`, so the reported place moves with further reading.
bool Reader::fail_unpositioned(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

// Does nothing when there is no failure or the failure already has a place, so it can be called on
// any way out.
void Reader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    err_index_ = std::min(text_.size(), pos_);
  }
}

std::pair<size_t, size_t> Reader::position_of(size_t index) const {
  size_t line = 1;
  size_t line_start = 0;
  const char* base = text_.data();
  const char* p = base;
  const char* end = base + index;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<size_t>(p - base);
  }
  return {line, index - line_start};
}

// Rescans the text from its start on each call, as does `error_column`, so it costs time in
// proportion to the position. Without a placed failure it gives the line of the cursor.
size_t Reader::error_line() const {
  return position_of(positioned_ ? err_index_ : std::min(pos_, text_.size())).first;
}
size_t Reader::error_column() const {
  return position_of(positioned_ ? err_index_ : std::min(pos_, text_.size())).second;
}

Error Reader::error() const {
  auto [line, column] = position_of(positioned_ ? err_index_ : std::min(pos_, text_.size()));
  std::string m = message_;
  m += " at line ";
  write_u64(m, line);
  m += " column ";
  write_u64(m, column);
  return Error(std::move(m));
}

// ---------------------------------------------------------------------------------------------
// Reader: tokens.

bool Reader::parse_ident(std::string_view rest) {
  // The caller has eaten the first letter and passes the rest. A wrong byte is consumed before it
  // is compared, so it counts in the column: "nul," fails at column 4, while "nul" ends early at
  // column 3.
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    char c = text_[pos_++];
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

bool Reader::read_null_if_present(bool& is_null) {
  is_null = false;
  // Any other first byte, or the end of input, is left for the next reader to judge. An "n"
  // commits to null, so "nope" is an error rather than "not null".
  if (peek_ws() != 'n') return true;
  eat();
  if (!parse_ident("ull")) return false;
  is_null = true;
  return true;
}

bool Reader::decode_hex4(uint16_t& out) {
  // Relies on `pos_` not being past the end, since the unsigned subtraction would wrap. Fewer than
  // four bytes is an early end, even if one of them is no hex digit.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_ + k]);
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  // All four bytes are consumed before a bad digit is reported, so the column is that of the
  // fourth byte whichever one was wrong.
  pos_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = static_cast<uint16_t>(v);
  return true;
}

bool Reader::parse_unicode_escape() {
  uint16_t n = 0;
  if (!decode_hex4(n)) return false;
  // A trailing surrogate cannot come first. The text is the same as for a bad second half below.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    utf8::append(scratch_, n);
    return true;
  }
  // A leading surrogate needs a trailing one in the next escape.
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_] != '\\') {
    // Consumes the offending byte so that the column includes it.
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  if (text_[pos_] != 'u') {
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  uint16_t n2 = 0;
  if (!decode_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  uint32_t cp = ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  utf8::append(scratch_, cp);
  return true;
}

// Called with `pos_` just after the backslash; appends the decoded character to `scratch_`. Zero
// can mean "no such escape" in the table because no short escape stands for U+0000.
bool Reader::parse_escape() {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  char c = text_[pos_++];
  if (c == 'u') return parse_unicode_escape();
  char decoded = kUnescape[static_cast<unsigned char>(c)];
  if (decoded == 0) return fail_here("invalid escape");
  scratch_.push_back(decoded);
  return true;
}

// Without escapes the result is a view straight into the text and nothing is copied. Otherwise the
// string is built in `scratch_`, which the next string with escapes overwrites, so callers must
// use or copy the view before then.
bool Reader::parse_string_raw(std::string_view& out) {
  const char* base = text_.data();
  size_t n = text_.size();
  size_t start = pos_;
  size_t p = pos_;
  while (p < n && !kStringStop[static_cast<unsigned char>(base[p])]) ++p;
  if (p < n && base[p] == '"') {
    out = std::string_view(base + start, p - start);
    pos_ = p + 1;
    return true;
  }
  // Starts the buffer with the plain bytes already scanned and drops what an earlier string left
  // there.
  scratch_.assign(base + start, p - start);
  for (;;) {
    if (p >= n) {
      pos_ = n;
      return fail_here("EOF while parsing a string");
    }
    char c = base[p];
    if (c == '"') {
      pos_ = p + 1;
      out = scratch_;
      return true;
    }
    if (c == '\\') {
      pos_ = p + 1;
      if (!parse_escape()) return false;
      // `parse_escape` moved `pos_`, and the local cursor must follow or the escape would be
      // scanned again as text.
      p = pos_;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      pos_ = p + 1;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    size_t run = p;
    while (p < n && !kStringStop[static_cast<unsigned char>(base[p])]) ++p;
    scratch_.append(base + run, p - run);
  }
}

// Checks a string without building it. Escape letters and hex digits are checked, but surrogates
// are not paired, and `scratch_` is left alone, so a key view held by the caller stays valid.
bool Reader::skip_string() {
  const char* base = text_.data();
  size_t n = text_.size();
  for (;;) {
    while (pos_ < n && !kStringStop[static_cast<unsigned char>(base[pos_])]) ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    char c = base[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= n) return fail_here("EOF while parsing a string");
      char e = base[pos_++];
      if (e == 'u') {
        uint16_t ignored = 0;
        if (!decode_hex4(ignored)) return false;
      } else if (kUnescape[static_cast<unsigned char>(e)] == 0) {
        return fail_here("invalid escape");
      }
    } else {
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }
}

// Expects the cursor on a minus sign or a digit. It accumulates the integer part and leaves the
// fraction, the exponent and the choice of kind to `scan_number_tail`.
bool Reader::parse_number(Number& out) {
  size_t start = pos_;
  bool positive = peek() != '-';
  if (!positive) eat();
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
  char c = text_[pos_++];
  uint64_t significand = 0;
  if (c == '0') {
    // A leading zero must stand alone: "01" fails at the "1".
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    for (int d = peek(); is_digit(d); d = peek()) {
      uint64_t digit = static_cast<uint64_t>(d - '0');
      // Tests for overflow before multiplying. With 1844674407370955161 so far, a 5 still fits,
      // since the limit is that same number; a 6 lowers the limit to 1844674407370955160 and ends
      // the loop.
      if (significand > (UINT64_MAX - digit) / 10) {
        // Too large for 64 bits: the tail reads it as a floating-point number.
        while (is_digit(peek())) ++pos_;
        break;
      }
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  return scan_number_tail(positive, significand, start, out);
}

bool Reader::scan_number_tail(bool positive, uint64_t significand, size_t start, Number& out) {
  // Digits beyond 64 bits were consumed by the caller; decide float-ness from the text.
  bool is_float = false;
  {
    size_t digits_start = positive ? start : start + 1;
    size_t len = pos_ - digits_start;
    // The largest 64-bit integer has 20 digits. Comparing as text works because the lengths are
    // equal and leading zeros were refused. When this holds, `significand` is incomplete and must
    // not be used.
    if (len > 20 || (len == 20 && text_.substr(digits_start, 20) > "18446744073709551615")) {
      is_float = true;
    }
  }
  // Must run before the number's text is cut out below, as it moves `pos_` to the end. It may set
  // `is_float` but does not clear it.
  if (!scan_fraction_exponent(is_float, false)) return false;
  if (!is_float) {
    if (positive) {
      out.kind = NumKind::U64;
      out.u = significand;
      return true;
    }
    // Unsigned negation keeps the smallest integer exact: 9223372036854775808 becomes INT64_MIN,
    // which is negative. One more wraps to a positive value and goes to the floating-point case,
    // as does zero.
    int64_t neg = static_cast<int64_t>(0 - significand);
    if (neg >= 0) {  // -0, or below the smallest 64-bit integer
      out.kind = NumKind::F64;
      out.f = -static_cast<double>(significand);
      return true;
    }
    out.kind = NumKind::I64;
    out.i = neg;
    return true;
  }
  std::string_view num = text_.substr(start, pos_ - start);
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // `from_chars` gives the same code for both extremes and leaves `v` unset. 1e400 is an error,
    // while 1e-400 becomes zero with its sign kept.
    if (decimal_overflows(num)) return fail_here("number out of range");
    v = positive ? 0.0 : -0.0;
  } else if (!std::isfinite(v)) {
    return fail_here("number out of range");
  }
  out.kind = NumKind::F64;
  out.f = v;
  return true;
}

// `skip_value` passes true for `eof_is_invalid` and `parse_number` false, so "1." at the end of
// input is "invalid number" in a skipped value and an early end in a read one.
bool Reader::scan_fraction_exponent(bool& is_float, bool eof_is_invalid) {
  const char* eof = eof_is_invalid ? "invalid number" : "EOF while parsing a value";
  if (peek() == '.') {
    ++pos_;
    bool any = false;
    while (is_digit(peek())) {
      ++pos_;
      any = true;
    }
    // The bad byte has only been peeked here, while the exponent check below has consumed it; the
    // two fail calls differ so that both columns include it.
    if (!any) return fail_peek(pos_ < text_.size() ? "invalid number" : eof);
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= text_.size()) return fail_here(eof);
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  return true;
}

// Whitespace must be skipped and the end of input ruled out first, as -1 would give "expected
// value". Scalars are read in full, so malformed text is reported in preference to the wrong type
// and the column falls after the value. Brackets are not consumed, so "[" at the very start gives
// column 0.
bool Reader::invalid_type(std::string_view expectation) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string_raw(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      Number n;
      if (!parse_number(n)) return false;
      found = n.kind == NumKind::U64   ? integer_text(n.u)
              : n.kind == NumKind::I64 ? integer_text(n.i)
                                       : describe_float(n.f);
    }
  }
  return fail_here(invalid_type_text(found, expectation));
}

bool Reader::read_string(std::string& out, std::string_view expectation) {
  int c = peek_ws();
  if (c != '"') {
    if (c < 0) return fail_peek("EOF while parsing a value");
    return invalid_type(expectation);
  }
  eat();
  std::string_view s;
  if (!parse_string_raw(s)) return false;
  // A copy is needed because the view may point into `scratch_`. On failure `out` keeps its old
  // value.
  out.assign(s);
  return true;
}

bool Reader::read_bool(bool& out, std::string_view expectation) {
  int c = peek_ws();
  if (c == 't') {
    eat();
    if (!parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    eat();
    if (!parse_ident("alse")) return false;
    out = false;
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing a value");
  return invalid_type(expectation);
}

// The kind decides the message: a negative integer or one above `max` is an invalid value, while
// 60.0, -0 and integers beyond 64 bits arrive as F64 and are an invalid type.
bool Reader::read_unsigned(uint64_t& out, uint64_t max, std::string_view expectation) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type(expectation);
  Number n;
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case NumKind::U64:
      if (n.u > max) return fail_here(invalid_value_text(integer_text(n.u), expectation));
      out = n.u;
      return true;
    case NumKind::I64:
      return fail_here(invalid_value_text(integer_text(n.i), expectation));
    case NumKind::F64:
      return fail_here(invalid_type_text(describe_float(n.f), expectation));
  }
  return false;
}

bool Reader::expect_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool Reader::enter() {
  // The counter starts at 128 and is lowered before the test, so 127 nested containers pass and
  // the 128th fails. The bracket must still be unread here for the column to include it once.
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

bool Reader::begin_array() {
  if (!enter()) return false;
  eat();
  return true;
}

// After a comma, `c` may be the closing bracket or -1, which the callers check. A comma before the
// first item is not eaten but passed on as the item's first character: "[,1]" then fails in the
// value reader, and "{,}" as a key that is no string.
bool Reader::before_item(int& c, bool& first, char close) {
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
    return true;
  }
  if (c < 0)
    return fail_peek(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
  if (!first) return fail_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
  first = false;
  return true;
}

bool Reader::next_element(bool& first, bool& has) {
  has = false;
  int c = peek_ws();
  // The bracket is left for `end_array`, which also restores the depth.
  if (c == ']') return true;
  if (!before_item(c, first, ']')) return false;
  // A closing bracket can only be seen here after a comma, as the check above has returned in the
  // other cases.
  if (c == ']') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  has = true;
  return true;
}

bool Reader::end_array() {
  // Restored before the checks, so the level is given back even when they fail. Calling this
  // without a matching `begin_array` would raise the limit.
  ++remaining_depth_;
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  // Reached when the caller stopped before the last element, as a reader of a fixed number of
  // elements does. A comma followed by a bracket is told apart from one followed by more values.
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::begin_object() {
  if (!enter()) return false;
  eat();
  return true;
}

bool Reader::next_key(bool& first, std::string_view& key, bool& has) {
  has = false;
  int c = peek_ws();
  if (c == '}') return true;
  if (!before_item(c, first, '}')) return false;
  if (c == '"') {
    eat();
    if (!parse_string_raw(key)) return false;
    // Set once the whole key has been read. The cursor is then before the colon, and `key` may be
    // a view into `scratch_`.
    has = true;
    return true;
  }
  if (c == '}') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

bool Reader::end_object() {
  ++remaining_depth_;
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  // Unlike `end_array`, this does not look past the comma, so a further member gives the same
  // text.
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

bool Reader::expect_end() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

bool Reader::skip_value() {
  // Iterative, so that deep input cannot exhaust the stack; depth counts against the limit.
  std::string frames;  // '[' or '{' per open container
  // Each pass reads one scalar or opening bracket, then settles what follows. For {"a":[1]} the
  // first pass takes the brace, key and colon, the second the "[", and the third the 1 and both
  // closing brackets.
  for (;;) {
    int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1:
        return fail_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (!enter()) return false;
        eat();
        frames.push_back(static_cast<char>(c));
        opened = true;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail_peek("expected value");
        if (c == '-') eat();
        // Validates the number's form; its value does not matter here.
        int d = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
        if (d == '0') {
          if (is_digit(peek())) return fail_peek("invalid number");
        } else if (d >= '1' && d <= '9') {
          while (is_digit(peek())) ++pos_;
        } else {
          return fail_here("invalid number");
        }
        bool is_float = false;
        if (!scan_fraction_exponent(is_float, true)) return false;
      }
    }
    // A scalar outside any container is the whole value; an opening bracket has already pushed its
    // frame.
    if (frames.empty()) return true;
    // After a value (or an opening bracket): a comma, the close of containers, or for a
    // just-opened container its first member.
    bool accept_comma = !opened;
    for (;;) {
      char frame = frames.back();
      int p = peek_ws();
      // A comma right after an opening bracket is not eaten, so the next step reports it as a
      // missing value or key.
      if (p == ',' && accept_comma) {
        eat();
        break;
      }
      if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
        eat();
        frames.pop_back();
        ++remaining_depth_;
        if (frames.empty()) return true;
        // The closed container is itself a finished value of its parent, so a comma may follow;
        // the loop goes on because the parent may close too.
        accept_comma = true;
        continue;
      }
      if (p < 0)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) {
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    // Inside an object the key and colon are taken here, so that the next pass starts at a value
    // for both kinds of container.
    if (frames.back() == '{') {
      int p = peek_ws();
      if (p < 0) return fail_peek("EOF while parsing an object");
      if (p != '"') return fail_peek("key must be a string");
      eat();
      if (!skip_string()) return false;
      p = peek_ws();
      if (p < 0) return fail_peek("EOF while parsing an object");
      if (p != ':') return fail_peek("expected `:`");
      eat();
    }
  }
}

}  // namespace vl::json
