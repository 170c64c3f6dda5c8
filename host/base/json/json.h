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

#include <string>

#include "base/error.h"
#include "base/json/reader.h"
#include "base/json/records.h"

namespace vl::json {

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
