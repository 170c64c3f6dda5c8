/*
 * Computes SipHash-1-3 over two byte ranges as if they were joined, without copying them together.
 * The plain hash passes an empty second range; the text hash passes its end byte there, and the
 * decimal and hexadecimal forms print that same number. Since the results name files, a change to
 * any step would stop existing names from matching.
 */
#include "base/text_hash.h"

#include <charconv>
#include <cstring>

namespace vl {

namespace {

// `b` must be 1 to 63: with 0, the right shift by 64 would be undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Assembles the word from its bytes, so the result does not depend on the machine's byte order.
inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t siphash13_parts(std::string_view a, std::string_view b, uint64_t k0, uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t total = a.size() + b.size();
  // Holds up to 7 bytes left over between the two ranges, so where the input is split does not
  // affect the hash: 5 bytes plus 1 hash like 6 in one range.
  unsigned char block[8];
  size_t filled = 0;
  auto feed = [&](std::string_view part) {
    const auto* p = reinterpret_cast<const unsigned char*>(part.data());
    size_t n = part.size();
    size_t i = 0;
    if (filled) {
      while (filled < 8 && i < n) block[filled++] = p[i++];
      if (filled < 8) return;
      uint64_t m = load_le64(block);
      s.v3 ^= m;
      s.round();
      s.v0 ^= m;
      filled = 0;
    }
    for (; i + 8 <= n; i += 8) {
      uint64_t m = load_le64(p + i);
      s.v3 ^= m;
      s.round();
      s.v0 ^= m;
    }
    while (i < n) block[filled++] = p[i++];
  };
  feed(a);
  feed(b);
  // The last word carries the length modulo 256 in its top byte and the leftover bytes below it.
  // For 10 bytes in total, the 2 left over fill bits 0 to 15 and the top byte is 10.
  uint64_t last = static_cast<uint64_t>(total & 0xFF) << 56;
  for (size_t i = 0; i < filled; ++i) last |= static_cast<uint64_t>(block[i]) << (8 * i);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  return siphash13_parts(bytes, {}, k0, k1);
}

uint64_t text_hash(std::string_view text) {
  // 0xFF never occurs in valid UTF-8, so the end mark cannot be mistaken for text.
  static const char kEnd = static_cast<char>(0xFF);
  return siphash13_parts(text, std::string_view(&kEnd, 1), 0, 0);
}

std::string text_hash_decimal(std::string_view text) {
  // A 64-bit value needs at most 20 decimal or 16 hexadecimal digits, so the conversion always
  // fits. No terminator is written; `r.ptr` marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, text_hash(text));
  return std::string(buf, r.ptr);
}

std::string text_hash_hex(std::string_view text) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, text_hash(text), 16);
  return std::string(buf, r.ptr);
}

}  // namespace vl
