// Small text helpers shared across the host: hexadecimal, replace-all, checked digits, percent
// decoding.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vl {

inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case hexadecimal digits per byte.
void append_hex_byte(std::string& out, unsigned char byte);
std::string hex_lower_bytes(std::string_view bytes);

// Replaces every occurrence of `from` (not empty) in `text`, left to right; replaced text is not
// searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// True when `s` is one or more ASCII digits.
bool all_digits(std::string_view s);

// An optional "+", then one or more ASCII digits whose value is at most `max`; nullopt for
// anything else (a sign alone, other characters, overflow).
template <class T>
std::optional<T> parse_digits(std::string_view s, T max = std::numeric_limits<T>::max()) {
  static_assert(std::is_unsigned_v<T>);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T d = static_cast<T>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}

// "%XX" escapes (either case) decoded to bytes; a "%" without two hexadecimal digits after it
// stays as it is. "+" is not a space here.
std::string percent_decode(std::string_view text);

}  // namespace vl
