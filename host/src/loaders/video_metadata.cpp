/*
 * Reads a duration and a publication date out of one yt-dlp entry whose members may be missing or
 * of an unexpected type. The two extract functions try candidate members in a fixed order, look
 * each one up through json_member, and pass what they find to the parsing and formatting
 * functions. A value that cannot be used gives none instead of an error. No state is kept between
 * calls.
 */
#include "src/loaders/video_metadata.h"

#include <date/date.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/strings.h"
#include "base/utf8.h"

namespace vl {

namespace {

using njson = nlohmann::json;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// NaN must leave first: it fails both range tests below and would reach the cast, which is
// undefined for it.
std::optional<std::uint64_t> round_to_u64(double d) {
  if (std::isnan(d)) return std::nullopt;
  double r = std::round(d);  // halves away from zero
  // Negative values and fractions below one half end here, so 0.4 gives 0 while 0.5 rounds to 1
  // and goes on.
  if (r <= 0) return 0;
  // 2^64 is exactly representable; anything at or above it is clamped.
  if (r >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(r);
}

// A JSON integer within the signed 64-bit range; floats (even whole ones) are not.
std::optional<std::int64_t> as_i64(const njson& v) {
  // The library's is_number_integer is also true for unsigned values, so these are handled first
  // and range-checked before the conversion to signed.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> date_from_string_member(const njson& entry, const char* key) {
  const njson* v = json_member(entry, key);
  if (!v || !v->is_string()) return std::nullopt;
  return normalize_date(v->get_ref<const std::string&>());
}

std::optional<std::string> date_from_timestamp_member(const njson& entry, const char* key) {
  const njson* v = json_member(entry, key);
  if (!v) return std::nullopt;
  auto secs = as_i64(*v);
  if (!secs) return std::nullopt;
  return format_unix_seconds(*secs);
}

}  // namespace

// The pointer refers into `object`, so it is valid only while that object lives and keeps the
// member.
const njson* json_member(const njson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_string_member(const njson& object, const char* key) {
  const njson* v = json_member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> extract_duration(const njson& entry) {
  if (const njson* d = json_member(entry, "duration")) {
    if (d->is_number_unsigned()) return d->get<std::uint64_t>();
    if (d->is_number_integer()) {
      auto i = d->get<std::int64_t>();
      // A negative length counts as 0 and ends the search; "duration_string" is read only when
      // "duration" is missing or not a number.
      return i < 0 ? 0 : static_cast<std::uint64_t>(i);
    }
    if (d->is_number_float()) return round_to_u64(d->get<double>());
  }
  if (const njson* s = json_member(entry, "duration_string"); s && s->is_string())
    return parse_duration_string(s->get_ref<const std::string&>());
  return std::nullopt;
}

// Works from left to right in base 60: "1:02:03" goes from 1 to 62 to 3723. Parts are not limited
// to 59, so "90:00" gives 5400.
std::optional<std::uint64_t> parse_duration_string(std::string_view text) {
  std::uint64_t total = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(':', start);
    std::string_view part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto parsed = parse_digits<std::uint64_t>(part);
    if (!parsed) return std::nullopt;
    std::uint64_t value = *parsed;
    // The same test as total * 60 + value > kU64Max, rearranged so that nothing can wrap before it
    // is made.
    if (total > (kU64Max - value) / 60) return std::nullopt;
    total = total * 60 + value;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return total;
}

std::optional<std::string> normalize_date(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (t.empty()) return std::nullopt;
  if (t.size() == 8) {
    if (all_digits(t)) {
      std::string out;
      out.reserve(20);
      out.append(t.substr(0, 4)).append("-").append(t.substr(4, 2)).append("-");
      out.append(t.substr(6, 2)).append("T00:00:00Z");
      return out;
    }
  }
  return std::string(t);
}

std::optional<std::string> format_unix_seconds(std::int64_t seconds) {
  constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  if (seconds < kMin || seconds > kMax) return std::nullopt;
  const date::sys_seconds t{std::chrono::seconds(seconds)};
  // Flooring keeps the remainder between 0 and 86399 before 1970 too: -1 falls on 1969-12-31 with
  // 86399 left, written as 23:59:59.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd(day);
  const long long rem = (t - day).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld+00:00",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), rem / 3600, rem / 60 % 60, rem % 60);
  return std::string(buf);
}

std::optional<std::string> extract_published_date(const njson& entry) {
  // A member that is blank, of the wrong type or out of range gives none, so the next one gets its
  // turn.
  if (auto d = date_from_string_member(entry, "upload_date")) return d;
  if (auto d = date_from_timestamp_member(entry, "timestamp")) return d;
  if (auto d = date_from_timestamp_member(entry, "release_timestamp")) return d;
  return date_from_string_member(entry, "published");
}

}  // namespace vl
