// Pieces shared by the JSON reader, writer and descriptions; not for use outside base/json*.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.h"
#include "base/strings.h"

namespace vl::json::internal {

// The two-character escapes: the character and the letter written after the backslash.
inline constexpr std::pair<char, char> kShortEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'},
};

// 0: copied as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  for (auto [raw, letter] : kShortEscapes) t[static_cast<unsigned char>(raw)] = letter;
  return t;
}
inline constexpr std::array<char, 256> kEscape = make_escape_table();

// The character that a short escape (the byte after a backslash, \u aside) stands for; 0: none.
// The solidus may be escaped on reading but is never escaped on writing.
constexpr std::array<char, 256> make_unescape_table() {
  std::array<char, 256> t{};
  for (auto [raw, letter] : kShortEscapes) t[static_cast<unsigned char>(letter)] = raw;
  t['/'] = '/';
  return t;
}
inline constexpr std::array<char, 256> kUnescape = make_unescape_table();

// Bytes that end the fast scan of a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> make_string_stop_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
inline constexpr std::array<bool, 256> kStringStop = make_string_stop_table();

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

inline std::string integer_text(uint64_t v) {
  std::string s;
  write_u64(s, v);
  return "integer `" + s + "`";
}
inline std::string integer_text(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return "integer `" + std::string(buf, r.ptr) + "`";
}

inline std::string invalid_type_text(std::string_view found, std::string_view expectation) {
  std::string m = "invalid type: ";
  m.append(found);
  m.append(", expected ");
  m.append(expectation);
  return m;
}
inline std::string invalid_value_text(std::string_view found, std::string_view expectation) {
  std::string m = "invalid value: ";
  m.append(found);
  m.append(", expected ");
  m.append(expectation);
  return m;
}

// Whether a decimal text whose magnitude does not fit a double is too large (rather than too
// small): the power of ten of its first significant digit decides.
inline bool decimal_overflows(std::string_view num) {
  size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long first_sig = 0;  // power of ten of the first significant digit
  bool found = false;
  long long int_digits = 0;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (!found && num[i] != '0') {
      found = true;
      first_sig = 0;
    }
    if (found) ++int_digits;
  }
  if (found) first_sig = int_digits - 1;
  if (i < num.size() && num[i] == '.') {
    ++i;
    long long place = -1;
    for (; i < num.size() && is_digit(num[i]); ++i, --place) {
      if (!found && num[i] != '0') {
        found = true;
        first_sig = place;
      }
    }
  }
  if (!found) return false;
  long long exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
    for (; i < num.size() && is_digit(num[i]); ++i) {
      if (exp < 100000000) exp = exp * 10 + (num[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return first_sig + exp > 0;
}

}  // namespace vl::json::internal
