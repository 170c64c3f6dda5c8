/*
 * Parses a single Range header value against a file size, refusing what it cannot use and trimming
 * an end past the file.
 */
#include "src/video_server/range.h"

#include <string_view>

#include "base/strings.h"

namespace vl {

namespace {

// One optional "+" and one or more ASCII digits, below 2^64.
std::optional<uint64_t> range_number(std::string_view s) { return parse_digits<uint64_t>(s); }

}  // namespace

std::optional<ByteRange> parse_range(std::string_view value, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = value.substr(kPrefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || rest.find('-', dash + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view first = rest.substr(0, dash);
  const std::string_view second = rest.substr(dash + 1);

  if (first.empty()) {
    // With 1000 bytes, bytes=-500 gives 500-999; asking for more than the file holds is refused,
    // not trimmed.
    auto n = range_number(second);
    if (!n || *n == 0 || *n > size) return std::nullopt;
    return ByteRange{size - *n, size - 1};
  }
  auto start = range_number(first);
  // Also refuses every start when size is 0, so size - 1 below cannot wrap.
  if (!start || *start >= size) return std::nullopt;
  uint64_t end = size - 1;
  if (!second.empty()) {
    auto e = range_number(second);
    if (!e) return std::nullopt;
    // bytes=900-2000 of 1000 bytes keeps end at 999.
    if (*e < size) end = *e;
  }
  if (end < *start) return std::nullopt;
  return ByteRange{*start, end};
}

}  // namespace vl
