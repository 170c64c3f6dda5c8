// RFC 3339 times: our own clock readings in UTC, and parsing of any offset for sorting.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vl::rfc3339 {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// YYYY-MM-DDTHH:MM:SS, then .fff / .ffffff / .fffffffff only when the fraction is not zero (the
// fewest of those that hold it exactly), then "+00:00".
std::string format_utc(Instant t);
std::string now_utc();

// A full RFC 3339 date-time ("T" or "t" or a space between date and time; "Z", "z" or a
// numeric offset; any number of fraction digits, kept to nanoseconds) as an instant in UTC.
Result<Instant> parse(std::string_view text);

}  // namespace vl::rfc3339
