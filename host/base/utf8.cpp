/*
 * Checks, repairs, decodes and encodes UTF-8. One routine judges the sequence at a given index,
 * and validation, error reports, lossy repair, decoding and trimming all rely on its answer, so
 * they agree on what is well formed and how long a bad stretch is. Decoding to a code point does
 * no checks of its own and must follow a successful length check. Validation also skips runs of
 * ASCII quickly before it looks at single sequences.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vl::utf8 {

namespace {

// Length of the well-formed sequence at `i`, or 0 with `*bad` set to the length of its maximal
// invalid prefix (at least 1).
size_t sequence_length(const unsigned char* s, size_t n, size_t i, size_t* bad) {
  unsigned char b = s[i];
  if (b < 0x80) return 1;
  size_t need;
  // These bounds apply to the second byte only; later bytes may be anything from 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the invalid
  // case, as do stray continuation bytes and 0xF5 upwards.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    // Below 0xA0 the sequence would be an overlong form of a code point that fits in two bytes.
    if (b == 0xE0) lo = 0xA0;
    // Above 0x9F it would encode a surrogate, U+D800 to U+DFFF.
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    // A smaller second byte would be an overlong form of a code point below U+10000.
    if (b == 0xF0) lo = 0x90;
    // A larger second byte would pass U+10FFFF.
    if (b == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  // `k` counts the bytes accepted so far. For E2 82 41 the loop stops at 2, so the bad length is 2
  // and 41 is examined next as a start of its own.
  size_t k = 1;
  for (; k < need; ++k) {
    if (i + k >= n) break;
    unsigned char c = s[i + k];
    unsigned char l = k == 1 ? lo : 0x80;
    unsigned char h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
  }
  if (k == need) return need;
  *bad = k;
  return 0;
}

// Tests eight bytes at once for a set high bit, which works in either byte order; memcpy allows an
// unaligned address. The byte loop then finds the exact stopping place, also within the last few
// bytes.
size_t ascii_run(const unsigned char* s, size_t n, size_t i) {
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Index of the first sequence that is not well formed, with `*bad` set to the length of its
// maximal invalid prefix; the size of `bytes` when all of it is valid.
size_t first_invalid(std::string_view bytes, size_t* bad) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    i = ascii_run(s, n, i);
    if (i >= n) break;
    size_t len = sequence_length(s, n, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

// `len` must be a nonzero result of sequence_length for the same position. E2 82 AC gives 0x2000 |
// 0x80 | 0x2C = U+20AC.
char32_t decode_at(const unsigned char* s, size_t len) {
  switch (len) {
    case 1:
      return s[0];
    case 2:
      return (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    case 3:
      return (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    default:
      return (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
             (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
  }
}

}  // namespace

bool is_valid(std::string_view bytes) {
  size_t bad = 0;
  return first_invalid(bytes, &bad) == bytes.size();
}

std::optional<std::string> first_error(std::string_view bytes) {
  size_t bad = 0;
  size_t i = first_invalid(bytes, &bad);
  if (i == bytes.size()) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // Only a valid lead byte whose sequence runs into the end counts as incomplete: a final E2 82
  // does, but a final lone 80 is invalid, since no further byte could complete it.
  if (i + bad >= bytes.size() && s[i] >= 0xC2 && s[i] <= 0xF4)
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " +
         std::to_string(i);
}

Result<std::string> to_text(std::string bytes) {
  if (!is_valid(bytes)) return Error("stream did not contain valid UTF-8");
  return bytes;
}

std::string to_valid_lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  std::string out;
  out.reserve(n + 8);
  size_t i = 0;
  while (i < n) {
    size_t bad = 0;
    size_t len = sequence_length(s, n, i, &bad);
    if (len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      // U+FFFD takes three bytes and replaces one to three, so the output can outgrow the input;
      // the reserve above is only a first estimate.
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

// The bad length is at least 1, so `*i` advances on failure too and a caller's loop comes to an
// end.
std::optional<char32_t> decode_next(std::string_view bytes, size_t* i) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t bad = 0;
  const size_t len = sequence_length(s, bytes.size(), *i, &bad);
  if (len == 0) {
    *i += bad;
    return std::nullopt;
  }
  const char32_t c = decode_at(s + *i, len);
  *i += len;
  return c;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Each branch picks the shortest form, as the checks above demand: U+00E9 becomes C3 A9, and
// U+20AC becomes E2 82 AC.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Returns a view into `text`, so it lives no longer than the text's storage. Text made up of white
// space alone is used up by the first loop and gives an empty view.
std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t begin = 0;
  while (begin < n) {
    size_t bad = 0;
    size_t len = sequence_length(s, n, begin, &bad);
    if (len == 0 || !is_white_space(decode_at(s + begin, len))) break;
    begin += len;
  }
  size_t end = n;
  while (end > begin) {
    // Walks back over continuation bytes, to at most four bytes in all, to find where the last
    // character starts. With "a" C2 A0, it moves from A0 to C2, sees U+00A0 and sets the end to 1.
    size_t start = end - 1;
    while (start > begin && (s[start] & 0xC0) == 0x80 && end - start < 4) --start;
    size_t bad = 0;
    size_t len = sequence_length(s, n, start, &bad);
    // The sequence must end exactly at `end`. The length test comes first, so malformed bytes stop
    // the trimming and are never decoded.
    if (len != end - start || !is_white_space(decode_at(s + start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vl::utf8
