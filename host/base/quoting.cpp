#include "base/quoting.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/strings.h"
#include "base/utf8.h"

namespace vl {

namespace {

// Lower-case hexadecimal without leading zeros.
std::string hex_lower(uint32_t v) {
  // A 32-bit value has at most eight hex digits, so the buffer always suffices; to_chars adds no
  // terminator, hence the end pointer.
  char buf[8];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, 16).ptr);
}

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  // Line and paragraph separators, bidirectional controls, BOM: they would garble a log line.
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2066 && cp <= 0x2069))
    return false;
  return true;
}

}  // namespace

std::string quote_path(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    // decode_next moves i past what it consumed, so at..i is the source range of this character,
    // or of the bytes that failed to decode.
    const size_t at = i;
    const std::optional<char32_t> c = utf8::decode_next(s, &i);
    if (!c) {
      for (size_t k = at; k < i; ++k) {
        out += "\\x";
        append_hex_byte(out, static_cast<unsigned char>(s[k]));
      }
      continue;
    }
    const char32_t cp = *c;
    switch (cp) {
      case '\\':
        out += "\\\\";
        // Continues the outer loop, skipping the printable() step below.
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (!printable(cp)) {
      out += "\\u{" + hex_lower(cp) + "}";
    } else {
      out.append(s, at, i - at);
    }
  }
  out += '"';
  return out;
}

std::string quote_header(std::string_view value) {
  std::string out = "\"";
  for (char ch : value) {
    // char may be signed; without the cast, bytes from 0x80 up could compare as negative and widen
    // wrongly in hex_lower.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      out += ch;
    } else {
      out += "\\x";
      out += hex_lower(c);
    }
  }
  out += '"';
  return out;
}

std::string log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const std::optional<char32_t> c = utf8::decode_next(text, &i);
    if (!c) {
      for (size_t k = at; k < i; ++k) {
        out += "\\x";
        append_hex_byte(out, static_cast<unsigned char>(text[k]));
      }
    } else if (!printable(*c)) {
      out += "\\u{" + hex_lower(*c) + "}";
    } else {
      out.append(text, at, i - at);
    }
  }
  return out;
}

}  // namespace vl
