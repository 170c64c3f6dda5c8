/*
 * Exercises the string helpers at their edge inputs: hex digits, substring replacement, strict
 * number parsing and percent-decoding.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vl {
namespace {

TEST(Strings, Hex) {
  // The explicit length 4 is needed: built from a bare literal, the view would end at the leading
  // NUL byte.
  EXPECT_EQ(hex_lower_bytes(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(hex_value('7'), 7);
  EXPECT_EQ(hex_value('b'), 11);
  EXPECT_EQ(hex_value('F'), 15);
  EXPECT_EQ(hex_value('g'), -1);
}

TEST(Strings, ReplaceAllDoesNotRescanReplacedText) {
  std::string s = "a%20b%20%20";
  replace_all(s, "%20", " ");
  EXPECT_EQ(s, "a b  ");
  s = "xx";
  // Each x becomes two, giving four; a search that went back over its own output would never end.
  replace_all(s, "x", "xx");
  EXPECT_EQ(s, "xxxx");
  replace_all(s, "", "y");  // nothing to find
  EXPECT_EQ(s, "xxxx");
}

TEST(Strings, ParseDigits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_digits<std::uint64_t>(c.text), c.value) << c.text;
  // 4294967296 is 2^32, one more than 32 bits hold; below, 100 exceeds the caller's own limit of
  // 99.
  EXPECT_EQ(parse_digits<std::uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(parse_digits<std::uint32_t>("100", 99u), std::nullopt);
  EXPECT_TRUE(all_digits("0123"));
  EXPECT_FALSE(all_digits(""));
  EXPECT_FALSE(all_digits("+1"));
}

TEST(Strings, PercentDecodeKeepsMalformedEscapes) {
  EXPECT_EQ(percent_decode("%41%2f%zz%4"), "A/%zz%4");
  EXPECT_EQ(percent_decode("plugin%3Adialog%7Copen"), "plugin:dialog|open");
  EXPECT_EQ(percent_decode("a+b%"), "a+b%");
}

}  // namespace
}  // namespace vl
