// Strict JSON reading straight into records, and the compact and pretty writers.
//
// A record declares its fields once, in a static `json_fields()`; reading, writing and every
// error text come from that table:
//
//   struct Channel {
//     std::string id, title, url;
//     std::optional<std::string> description, image;
//     static constexpr auto json_fields() {
//       return json::record<Channel>("Channel", json::field("id", &Channel::id),
//                                    json::field("title", &Channel::title), ...);
//     }
//   };
//
// Field types: std::string, bool, uint64_t, uint32_t, std::optional<T>, std::vector<T>,
// std::unordered_map<std::string, T> / std::map<std::string, T>, other records, and enums that
// specialise json::Variants. In the object form an optional field may be absent (none); a field
// declared with json::kDefault may be absent in both forms and keeps the value of a
// default-constructed record. Every other field is required.
//
// Error texts. Every reading error is "{message} at line {L} column {C}". Lines count from 1;
// the column is the number of bytes of that line up to and including the last byte read when the
// fault was met, so a fault found at the very start of a text is at column 0.
// {found} in "invalid type: {found}, expected {what}" and "invalid value: ..." is one of:
//   null                       boolean `true`          integer `5`        integer `-1`
//   floating point `60.0`      string "a\"b"           sequence           map
// A string is shown quoted, with \" \\ \t \r \n \0 escaped and other control characters as
// \u{7f}; a floating-point value in positional notation with at least one fractional digit.
// Malformed text gives: "EOF while parsing a value|a list|an object|a string", "expected value",
// "expected ident", "expected `:`", "expected `,` or `]`", "expected `,` or `}`",
// "key must be a string", "trailing comma", "trailing characters", "invalid number",
// "number out of range", "invalid escape", "lone leading surrogate in hex escape",
// "unexpected end of hex escape",
// "control character (\u0000-\u001F) found while parsing a string",
// and "recursion limit exceeded" beyond 127 nested arrays/objects (skipped values included).
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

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

// ---------------------------------------------------------------------------------------------
// Record tables.

struct DefaultTag {};
inline constexpr DefaultTag kDefault{};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool has_default;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, false};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, DefaultTag) {
  return {key, member, true};
}

template <class R, class... F>
struct RecordTable {
  std::string_view name;  // "Video": expectations "struct Video", "struct Video with 9 elements"
  std::tuple<F...> fields;
  static constexpr size_t size = sizeof...(F);
};

template <class R, class... F>
constexpr RecordTable<R, F...> record(std::string_view name, F... fields) {
  static_assert(sizeof...(F) <= 64);
  return {name, std::tuple<F...>(fields...)};
}

// Enums: specialise with the names in declaration order. Enums convert by their index; a class
// type may add `static size_t index(T)` and `static T from_index(size_t)`. A value is read from
// its name as a JSON string only, unless the specialisation sets
// `static constexpr bool unit_object_form = true`, which also accepts {"name": null}.
template <class E>
struct Variants;

template <class T>
concept IsRecord = requires {
  T::json_fields();
};
template <class T>
concept IsVariant = requires {
  Variants<T>::names;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

namespace detail {

template <class E>
size_t variant_index(const E& v) {
  if constexpr (requires { Variants<E>::index(v); }) {
    return Variants<E>::index(v);
  } else {
    return static_cast<size_t>(v);
  }
}
template <class E>
E variant_from_index(size_t i) {
  if constexpr (requires { Variants<E>::from_index(i); }) {
    return Variants<E>::from_index(i);
  } else {
    return static_cast<E>(i);
  }
}

std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, size_t n);
std::string invalid_length_message(size_t n, std::string_view expectation);
std::string duplicate_field_message(std::string_view key);
std::string missing_field_message(std::string_view key);

// Enters the array or object ('[' or '{') at the read position, or reports the value there as
// the wrong type.
bool open_container(Reader& r, char open, std::string_view expectation);
bool read_variant(Reader& r, size_t& index, const std::string_view* names, size_t count,
                  bool unit_object_form);
template <class E>
constexpr bool variant_unit_object_form() {
  if constexpr (requires { Variants<E>::unit_object_form; }) {
    return Variants<E>::unit_object_form;
  } else {
    return false;
  }
}
template <class T>
void write_value(std::string& out, const T& v, Form f);
template <class T>
bool read_value(Reader& r, T& out);

template <class R, class Table>
bool read_record(Reader& r, R& out, const Table& table) {
  int c = r.peek_ws();
  if (c == '{') {
    if (!r.begin_object()) return false;
    uint64_t seen = 0;
    bool first = true;
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!r.next_key(first, key, has)) return false;
      if (!has) break;
      bool matched = false;
      size_t idx = 0;
      std::apply(
          [&](const auto&... f) {
            ((!matched && (f.key == key ? (matched = true) : (++idx, false))), ...);
          },
          table.fields);
      if (!matched) {
        if (!r.expect_colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen & (uint64_t{1} << idx)) {
        r.fail_unpositioned(duplicate_field_message(key));
        // Positioned where the closing brace would have been looked for.
        if (r.peek_ws() == '}') r.eat();
        r.fix_position();
        return false;
      }
      seen |= uint64_t{1} << idx;
      if (!r.expect_colon()) return false;
      size_t i = 0;
      bool read_ok = true;
      std::apply(
          [&](const auto&... f) {
            ((i++ == idx ? (read_ok = read_value(r, out.*(f.member))) : false), ...);
          },
          table.fields);
      if (!read_ok) return false;
    }
    if (!r.end_object()) return false;
    bool ok = true;
    size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             size_t my = i++;
             using M = std::remove_cvref_t<decltype(out.*(f.member))>;
             if (ok && !(seen & (uint64_t{1} << my)) && !f.has_default && !IsOptional<M>::value) {
               r.fail_unpositioned(missing_field_message(f.key));
               ok = false;
             }
           }()),
           ...);
        },
        table.fields);
    if (!ok) r.fix_position();
    return ok;
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    bool ok = true;
    bool ended = false;
    bool length_error = false;
    bool first = true;
    size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             size_t my = i++;
             if (!ok) return;
             bool has = false;
             if (!ended) {
               if (!r.next_element(first, has)) {
                 ok = false;
                 return;
               }
               if (!has) ended = true;
             }
             if (has) {
               if (!read_value(r, out.*(f.member))) ok = false;
             } else if (!f.has_default) {
               r.fail_unpositioned(
                   invalid_length_message(my, struct_length_expectation(table.name, Table::size)));
               ok = false;
               length_error = true;
             }
           }()),
           ...);
        },
        table.fields);
    if (!ok && !length_error) return false;  // an element's own error, already positioned
    if (length_error) {
      // The closing bracket is eaten before the error takes its position.
      if (r.peek_ws() == ']') r.eat();
      r.fix_position();
      return false;
    }
    return r.end_array();
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.invalid_type(struct_expectation(table.name));
}

template <class R, class Table>
void write_record(std::string& out, const R& v, Form f, const Table& table) {
  out.push_back('{');
  bool first = true;
  std::apply(
      [&](const auto&... fld) {
        (([&] {
           if (!first) out.push_back(',');
           first = false;
           if (f.pretty) write_newline_indent(out, f.depth + 1);
           out.push_back('"');
           out.append(fld.key);
           out.append(f.pretty ? "\": " : "\":");
           write_value(out, v.*(fld.member), f.nested());
         }()),
         ...);
      },
      table.fields);
  if (f.pretty && Table::size > 0) write_newline_indent(out, f.depth);
  out.push_back('}');
}

template <class T>
bool read_value(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return r.read_unsigned(out, UINT64_MAX, "u64");
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    uint64_t v = 0;
    if (!r.read_unsigned(v, UINT32_MAX, "u32")) return false;
    out = static_cast<uint32_t>(v);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    bool is_null = false;
    if (!r.read_null_if_present(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    typename T::value_type v{};
    if (!read_value(r, v)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!open_container(r, '[', "a sequence")) return false;
    out.clear();
    bool first = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      out.emplace_back();
      if (!read_value(r, out.back())) return false;
    }
    return r.end_array();
  } else if constexpr (IsStringMap<T>::value) {
    if (!open_container(r, '{', "a map")) return false;
    out.clear();
    bool first = true;
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!r.next_key(first, key, has)) return false;
      if (!has) break;
      std::string k(key);
      if (!r.expect_colon()) return false;
      typename T::mapped_type v{};
      if (!read_value(r, v)) return false;
      out.insert_or_assign(std::move(k), std::move(v));
    }
    return r.end_object();
  } else if constexpr (IsVariant<T>) {
    constexpr const auto& names = Variants<T>::names;
    size_t index = 0;
    if (!read_variant(r, index, names.data(), names.size(), variant_unit_object_form<T>()))
      return false;
    out = variant_from_index<T>(index);
    return true;
  } else if constexpr (IsRecord<T>) {
    return read_record(r, out, T::json_fields());
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

template <class T>
void write_value(std::string& out, const T& v, Form f) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    write_string(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>) {
    write_u64(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      write_value(out, *v, f);
    } else {
      out.append("null");
    }
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      if (f.pretty) write_newline_indent(out, f.depth + 1);
      write_value(out, e, f.nested());
    }
    if (f.pretty && !v.empty()) write_newline_indent(out, f.depth);
    out.push_back(']');
  } else if constexpr (IsStringMap<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      if (f.pretty) write_newline_indent(out, f.depth + 1);
      write_string(out, k);
      out.append(f.pretty ? ": " : ":");
      write_value(out, e, f.nested());
    }
    if (f.pretty && !v.empty()) write_newline_indent(out, f.depth);
    out.push_back('}');
  } else if constexpr (IsVariant<T>) {
    write_string(out, Variants<T>::names[variant_index(v)]);
  } else if constexpr (IsRecord<T>) {
    write_record(out, v, f, T::json_fields());
  } else {
    static_assert(sizeof(T) == 0, "no JSON writer for this type");
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Entry points.

// Reads one value of type T at the reader's position (whitespace first); the reader holds the
// error on failure.
template <class T>
Result<T> read(Reader& r) {
  T out{};
  if (!detail::read_value(r, out)) return r.error();
  return out;
}

// Reads a whole document: one value of type T, then only whitespace; anything else is
// "trailing characters". An empty or blank text is "EOF while parsing a value".
template <class T>
Result<T> parse(std::string_view text) {
  Reader r(text);
  T out{};
  if (!detail::read_value(r, out) || !r.expect_end()) return r.error();
  return out;
}

// A whole document holding a JSON array of records (the store files' rule).
template <class T>
Result<std::vector<T>> parse_list(std::string_view text) {
  return parse<std::vector<T>>(text);
}

template <class T>
void write(std::string& out, const T& v, Form f = Form::compact()) {
  detail::write_value(out, v, f);
}
template <class T>
std::string to_string(const T& v) {
  std::string out;
  detail::write_value(out, v, Form::compact());
  return out;
}
// Two-space indent, no line break at the end; "[]" and "{}" for empty containers.
template <class T>
std::string to_string_pretty(const T& v) {
  std::string out;
  detail::write_value(out, v, Form::pretty_at(0));
  return out;
}

}  // namespace vl::json
