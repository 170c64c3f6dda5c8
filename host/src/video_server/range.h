// The one byte range of a Range header that the server honours.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vl {

// An inclusive byte range inside a file.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The one range of a Range header value ("bytes=a-b", "bytes=a-", "bytes=-n") that lies inside a
// file of `size` bytes, its end cut to the last byte; none when the value cannot be used.
std::optional<ByteRange> parse_range(std::string_view value, uint64_t size);

}  // namespace vl
