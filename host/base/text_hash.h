// The text hash that names cache files and servable files: SipHash-1-3 with both keys zero over
// the text's UTF-8 bytes followed by one 0xFF byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vl {

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

uint64_t text_hash(std::string_view text);
// Unsigned decimal, no leading zeros.
std::string text_hash_decimal(std::string_view text);
// Lower-case hexadecimal, no leading zeros, no prefix.
std::string text_hash_hex(std::string_view text);

}  // namespace vl
