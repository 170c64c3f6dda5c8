/*
 * Converts and edits strings byte by byte in forward passes, with no regard to character
 * boundaries; the functions keep no state between calls.
 */
#include "base/strings.h"

namespace vl {

void append_hex_byte(std::string& out, unsigned char byte) {
  out.push_back(kHexDigitsLower[byte >> 4]);
  out.push_back(kHexDigitsLower[byte & 0xF]);
}

std::string hex_lower_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_hex_byte(out, static_cast<unsigned char>(c));
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would never end.
  if (from.empty()) return;
  // Resuming behind the inserted text lets "a" become "aa" without matching its own output
  // forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%4a" gives 4 * 16 + 10 = 74, and `i` then skips both digits. Output is not decoded
        // again, so "%2541" becomes "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace vl
