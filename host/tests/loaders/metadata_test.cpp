// Durations and dates normalised from yt-dlp entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/loaders/video_metadata.h"

namespace vl {
namespace {

using nlohmann::json;
// The largest value a duration can hold. Numbers above it are clamped to it, while duration
// strings above it are rejected.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Numbers are rounded and then held within 0 and kMax, so -2.5 gives 0. The value one above kMax
// does not fit an unsigned 64-bit integer, so the JSON parser reads it as floating point and it
// still has to end up clamped. The type of "duration" decides on the fallback: 0 is a number and
// is returned, while true, null and "125" are passed over in favour of duration_string.
TEST(ExtractDuration, NumbersAndFallbacks) {
  struct Case {
    const char* entry;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {R"({"duration":125})", 125},
      {R"({"duration":0})", 0},
      {R"({"duration":125.0})", 125},
      {R"({"duration":12.5})", 13},  // halves away from zero
      {R"({"duration":12.4})", 12},
      {R"({"duration":-3})", 0},
      {R"({"duration":-2.5})", 0},
      {R"({"duration":18446744073709551615})", kMax},
      {R"({"duration":1e30})", kMax},  // clamped, not wrapped
      {R"({"duration":18446744073709551616})", kMax},
      // A duration that is not a number falls through to duration_string.
      {R"({"duration":"125","duration_string":"2:05"})", 125},
      {R"({"duration":null,"duration_string":"7"})", 7},
      {R"({"duration":true})", std::nullopt},
      {R"({"duration_string":"bad"})", std::nullopt},
      {R"({"duration_string":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_duration(json::parse(c.entry)), c.expected) << c.entry;
  }
}

// Each part adds to 60 times the total so far: "1:02:03" goes 1, 62, 3723. A part is one or more
// ASCII digits with at most one leading "+", and a single bad or empty part fails the whole text.
// At the upper edge, 307445734561825860 * 60 is 18446744073709551600, which leaves room for
// exactly 15 more: ":15" gives kMax and ":16" fails.
TEST(ParseDurationString, PartsAndFailures) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"45", 45},
      {"3:25", 205},
      {"1:02:03", 3723},
      {"1:00:00:00", 216000},  // every further part multiplies by 60
      {"+5", 5},
      {"1:+05", 65},
      {"0", 0},
      {"99:99", 6039},  // parts are not range-checked
      {"", std::nullopt},
      {"1::2", std::nullopt},
      {":5", std::nullopt},
      {"5:", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {" 45", std::nullopt},
      {"45 ", std::nullopt},
      {"4a", std::nullopt},
      {"１２", std::nullopt},  // full-width digits are not ASCII
      {"18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},  // one part too large
      {"5124095576030431:0", 307445734561825860},
      {"307445734561825860:15", kMax},
      {"307445734561825860:16", std::nullopt},  // overflow in the addition
      {"307445734561825861:0", std::nullopt},   // overflow in the multiplication
      {"5124095576030431:15:59", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_duration_string(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Only text of exactly eight ASCII digits after trimming is rewritten as a date; "2024O115" holds
// a letter O and passes through. Other text is returned trimmed but otherwise unchanged, so
// callers can't rely on the result being a date. Blank text gives none.
TEST(NormalizeDate, EightDigitsAndPassThrough) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"20240115", "2024-01-15T00:00:00Z"},
      {"  20240115\t", "2024-01-15T00:00:00Z"},
      {"\u00a020240115\u3000", "2024-01-15T00:00:00Z"},  // Unicode white space trimmed
      {"20241399", "2024-13-99T00:00:00Z"},              // no calendar check
      {"2024-01-15", "2024-01-15"},
      {" 2 days ago ", "2 days ago"},
      {"2024011", "2024011"},
      {"202401155", "202401155"},
      {"2024O115", "2024O115"},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_date(c.text), c.expected) << '"' << c.text << '"';
  }
}

// A blank or non-string upload_date passes the turn to the timestamps, as a timestamp that is not
// an integer does to the fields after it; 0 and negative values are valid times. The ending shows
// the source: text dates of eight digits end in "Z", timestamps in "+00:00". The text in
// "published" goes through the same trimming and eight-digit rule as normalize_date.
TEST(ExtractPublishedDate, FirstHitWins) {
  struct Case {
    const char* entry;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"upload_date":"20240115","timestamp":0})", "2024-01-15T00:00:00Z"},
      {R"({"upload_date":" ","timestamp":0})", "1970-01-01T00:00:00+00:00"},
      {R"({"upload_date":"","timestamp":86400})", "1970-01-02T00:00:00+00:00"},
      {R"({"upload_date":20240115,"timestamp":1705312245})", "2024-01-15T09:50:45+00:00"},
      {R"({"timestamp":-1})", "1969-12-31T23:59:59+00:00"},
      {R"({"timestamp":1.5,"release_timestamp":60})", "1970-01-01T00:01:00+00:00"},
      {R"({"timestamp":"0","published":" Jan 2 "})", "Jan 2"},
      {R"({"release_timestamp":951782400})", "2000-02-29T00:00:00+00:00"},
      {R"({"timestamp":253402300799})", "9999-12-31T23:59:59+00:00"},
      {R"({"timestamp":-62167219200})", "0000-01-01T00:00:00+00:00"},
      // Outside the years 0000 to 9999, or beyond the signed 64-bit range: passed over.
      {R"({"timestamp":253402300800,"published":"p"})", "p"},
      {R"({"timestamp":-62167219201})", std::nullopt},
      {R"({"timestamp":9223372036854775807})", std::nullopt},
      {R"({"timestamp":9223372036854775808,"release_timestamp":0})", "1970-01-01T00:00:00+00:00"},
      {R"({"published":"20200101"})", "2020-01-01T00:00:00Z"},
      {R"({"title":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_published_date(json::parse(c.entry)), c.expected) << c.entry;
  }
}

}  // namespace
}  // namespace vl
