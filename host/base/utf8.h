// UTF-8 checks and repairs for text that enters or leaves the store files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vl::utf8 {

bool is_valid(std::string_view bytes);

// Why `bytes` is not valid UTF-8: "invalid utf-8 sequence of N bytes from index I", or
// "incomplete utf-8 byte sequence from index I" when the text ends inside a sequence; nullopt
// when it is valid.
std::optional<std::string> first_error(std::string_view bytes);

// The bytes as text, or "stream did not contain valid UTF-8".
Result<std::string> to_text(std::string bytes);

// Each maximal invalid subsequence becomes U+FFFD; valid input comes back unchanged.
std::string to_valid_lossy(std::string_view bytes);

// Decodes the character at `*i` (< bytes.size()) and moves `*i` past it; at a maximal invalid
// subsequence, moves past that and returns nullopt.
std::optional<char32_t> decode_next(std::string_view bytes, size_t* i);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF) to `out`.
void append(std::string& out, char32_t c);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Strips White_Space code points from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace vl::utf8
