// RFC 3339 times: our own clock readings in UTC, and parsing of any offset for sorting.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vl::rfc3339 {

// Whole seconds since the epoch (64-bit: any four-digit year fits) and the nanoseconds within
// that second. A nanosecond count alone would overflow outside 1677..2262.
struct Instant {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;  // 0..999'999'999

  Instant() = default;
  Instant(std::chrono::sys_seconds s, std::uint32_t ns) : seconds(s), nanos(ns) {}
  template <class Duration>
  Instant(std::chrono::sys_time<Duration> t)  // NOLINT: any clock reading converts
      : seconds(std::chrono::floor<std::chrono::seconds>(t)),
        nanos(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count())) {}

  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// YYYY-MM-DDTHH:MM:SS, then .fff / .ffffff / .fffffffff only when the fraction is not zero (the
// fewest of those that hold it exactly), then "+00:00".
std::string format_utc(Instant t);
std::string now_utc();

// A full RFC 3339 date-time ("T" or "t" or a space between date and time; "Z", "z" or a
// numeric offset; any number of fraction digits, kept to nanoseconds) as an instant in UTC.
Result<Instant> parse(std::string_view text);

}  // namespace vl::rfc3339
