/*
 * Checks a 64-bit text hash, RFC 3339 time formatting and parsing, and UTF-8 validation, repair
 * and trimming against fixed expectations. Tables of cases go through one function at a time, and
 * the time tests also feed parsed values back to the formatter so that the two must agree. The
 * tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "base/text_hash.h"
#include "base/utf8.h"

namespace vl {
namespace {

using namespace std::chrono;

TEST(TextHash, WorkedValues) {
  struct Case {
    const char* text;
    uint64_t value;
    const char* hex;
  };
  const Case cases[] = {
      {"abc", 17224545590736200989ULL, "ef09e0f4895a251d"},
      {"", 3476900567878811119ULL, "30406ea523c53def"},
      {"abcdefghijkl", 7271778414014412796ULL, "64ea8bf0a4aeb7fc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_hash(c.text), c.value) << c.text;
    EXPECT_EQ(text_hash_decimal(c.text), std::to_string(c.value)) << c.text;
    EXPECT_EQ(text_hash_hex(c.text), c.hex) << c.text;
  }
  // The 0xFF byte is part of the hashed input, not of the caller's text.
  EXPECT_EQ(siphash13("abc\xFF"), text_hash("abc"));
  // The hash takes the text as it stands: a trailing slash or a change of letter case gives
  // another value.
  EXPECT_NE(text_hash("abc/"), text_hash("abc"));
  EXPECT_NE(text_hash("ABC"), text_hash("abc"));
}

TEST(TextHash, HexHasNoLeadingZeros) {
  // Any text whose hash is below 2^60 shows fewer than 16 digits; find one and check its form.
  for (int i = 0; i < 100000; ++i) {
    std::string t = std::to_string(i);
    // The shift binds tighter than the comparison, so this asks whether the top four bits are
    // zero. What is left fits in 60 bits, at most 15 hex digits.
    if (text_hash(t) >> 60 == 0) {
      std::string hex = text_hash_hex(t);
      EXPECT_LT(hex.size(), 16u);
      EXPECT_NE(hex[0], '0');
      return;
    }
  }
  // Without this the test would pass without having compared anything.
  FAIL() << "no short hash found";
}

TEST(Rfc3339, FormatsFewestFractionDigits) {
  sys_days d = sys_days(year{2024} / 2 / 29);
  auto base = d + 13h + 5min + 9s;
  struct Case {
    nanoseconds frac;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "2024-02-29T13:05:09+00:00"},
      {123ms, "2024-02-29T13:05:09.123+00:00"},
      {100ms, "2024-02-29T13:05:09.100+00:00"},
      {123456us, "2024-02-29T13:05:09.123456+00:00"},
      {1us, "2024-02-29T13:05:09.000001+00:00"},
      {123456789ns, "2024-02-29T13:05:09.123456789+00:00"},
      {1ns, "2024-02-29T13:05:09.000000001+00:00"},
  };
  // The fraction is shown in groups of three digits, as few as lose nothing: 100ms gives .100, 1us
  // gives .000001, and zero gives no fraction at all.
  for (const auto& c : cases) EXPECT_EQ(rfc3339::format_utc(base + c.frac), c.text);
  // Half a second before 1970 is a negative count. The seconds must round down to 23:59:59 with
  // .500 left over; rounding toward zero would land on the next day.
  EXPECT_EQ(rfc3339::format_utc(sys_days(year{1969} / 12 / 31) + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500+00:00");
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  // Each row names this same UTC second: 05:34:05 at +02:30 is 03:04:05, and 22:04:05 at -05:00 on
  // the 1st is 03:04:05 on the 2nd. Only the fraction differs, and digits past the ninth add
  // nothing to it.
  auto expect = sys_days(year{2024} / 1 / 2) + 3h + 4min + 5s;
  struct Case {
    const char* text;
    nanoseconds extra;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05+00:00", 0ns},
      {"2024-01-02T03:04:05Z", 0ns},
      {"2024-01-02t03:04:05z", 0ns},
      {"2024-01-02 05:34:05+02:30", 0ns},
      {"2024-01-01T22:04:05-05:00", 0ns},
      {"2024-01-02T03:04:05.5Z", 500ms},
      {"2024-01-02T03:04:05.1234567891234+00:00", 123456789ns},
  };
  for (const auto& c : cases) {
    auto r = rfc3339::parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, expect + c.extra) << c.text;
  }
  // The clock's own tick differs between platforms; the cast fixes it at nanoseconds, which the
  // text can carry without loss.
  auto now = time_point_cast<nanoseconds>(system_clock::now());
  EXPECT_EQ(*rfc3339::parse(rfc3339::format_utc(now)), now);
}

// A nanosecond count overflows outside 1677-09-21..2262-04-11; dates beyond must still order.
TEST(Rfc3339, DatesOutsideTheNanosecondRangeKeepTheirOrder) {
  // Oldest first. The 1677 and 2262 entries lie one nanosecond beyond either end of a signed
  // 64-bit nanosecond count from 1970, so a parser that used such a count would wrap just there.
  const char* ordered[] = {
      "0000-01-01T00:00:00Z", "1066-10-14T09:00:00+01:00",      "1677-09-21T00:12:43.145224191Z",
      "1970-01-01T00:00:00Z", "2024-06-01T12:00:00Z",           "2262-04-11T23:47:16.854775808Z",
      "2300-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
  };
  for (size_t i = 1; i < std::size(ordered); ++i) {
    auto a = rfc3339::parse(ordered[i - 1]);
    auto b = rfc3339::parse(ordered[i]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(*a, *b) << ordered[i - 1] << " < " << ordered[i];
  }
  // An offset of -02:00 is behind UTC, so midnight there is 02:00 UTC.
  EXPECT_EQ(rfc3339::format_utc(*rfc3339::parse("2300-01-01T00:00:00.5-02:00")),
            "2300-01-01T02:00:00.500+00:00");
  EXPECT_EQ(rfc3339::format_utc(*rfc3339::parse("9999-12-31T23:59:59.999999999Z")),
            "9999-12-31T23:59:59.999999999+00:00");
  EXPECT_EQ(rfc3339::format_utc(*rfc3339::parse("1000-03-01T00:00:00.000001Z")),
            "1000-03-01T00:00:00.000001+00:00");
}

TEST(Rfc3339, RejectsMalformedTimes) {
  // Every field is checked against the calendar, so February 29 fails in 2023. The offset is
  // required: a time that stops after its seconds counts as cut short.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-01-01T24:00:00Z", "input is out of range"},
      {"2024-01-02", "premature end of input"},
      {"2024-01-02T03:04:05", "premature end of input"},
      {"2024-01-02T03:04:05.Z", "input contains invalid characters"},
      {"2024/01/02T03:04:05Z", "input contains invalid characters"},
      {"2024-01-02T03:04:05Zx", "trailing input"},
      {"", "premature end of input"},
  };
  for (const auto& [text, message] : cases) {
    auto r = rfc3339::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

TEST(Utf8, StrictValidation) {
  const std::pair<std::string, bool> cases[] = {
      {"plain ascii, long enough for the fast path", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xEF\xBB\xBF[]", true},
      {"\xC0\x80", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xE2\x82", false},       // cut off
      {"\x80", false},
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(utf8::is_valid(bytes), valid) << bytes;
  EXPECT_EQ(utf8::to_text("\xFFx").error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(*utf8::to_text("ok"), "ok");
}

TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
  const std::string R = "\xEF\xBF\xBD";
  // The literal is split because "\x98b" would be read as one longer hex escape. The three bytes
  // are a proper start of a four-byte character, so together they get a single mark.
  EXPECT_EQ(utf8::to_valid_lossy("a\xF0\x9F\x98"
                                 "b"),
            "a" + R + "b");
  // C0 can start no character and ED cannot be followed by A0, so in these two inputs each byte is
  // replaced by itself.
  EXPECT_EQ(utf8::to_valid_lossy("\xC0\x80"), R + R);
  EXPECT_EQ(utf8::to_valid_lossy("\xED\xA0\x80"), R + R + R);
  // E9 would open a three-byte character, but "t" and "." cannot continue it. Only the E9 is
  // replaced and the byte after it is kept.
  EXPECT_EQ(utf8::to_valid_lossy("C:\\films\\\xE9t\xE9.mp4"), "C:\\films\\" + R + "t" + R + ".mp4");
  EXPECT_EQ(utf8::to_valid_lossy("\xC3\xA9 ok"), "\xC3\xA9 ok");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(utf8::trim(" \t\r\n\v\f[] \n"), "[]");
  // U+3000 and U+00A0 go from the front, U+2028 and U+0085 from the end; the space inside stays.
  EXPECT_EQ(utf8::trim("\xE3\x80\x80\xC2\xA0x y\xE2\x80\xA8\xC2\x85"), "x y");
  EXPECT_EQ(utf8::trim("\xE2\x80\x8B"
                       "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not
  EXPECT_EQ(utf8::trim(" \xE2\x80\x80 "), "");
  EXPECT_EQ(utf8::trim(""), "");
  EXPECT_EQ(utf8::trim("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace vl
