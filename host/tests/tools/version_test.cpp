/*
 * Pins down how version texts are read and compared, and how the marker file beside the executable
 * tells whether a version check was made recently. The marker tests give the manager a fixed
 * clock, so the 86400-second window can be tested to the second. What record_version_check()
 * writes is what checked_recently() later reads back, though the reader also accepts a little
 * more.
 */
#include <gtest/gtest.h>

#include "src/tools/ytdlp.h"
#include "tests/tools/util.h"

namespace vl {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(Versions, WorkedComparisons) {
  struct Case {
    const char* current;
    const char* latest;
    bool older;
  };
  // Numbers are compared part by part, so 12 beats 2 in "2024.12.1", and a list that is the start
  // of a longer one is older. The capital V is not stripped: "V2024" is dropped, which leaves 3,
  // 10 against 2024, 3, 10. Where a side has no number at all the texts are compared, so "nightly"
  // is not older than "2024.03.10" but the empty text is.
  const Case cases[] = {
      {"2024.03.10", "2024.04.09", true},
      {"v2024.3.10", "2024.03.10", false},
      {"2024.03.10", "2024.03.10.1", true},
      {"2024.03.10.1", "2024.03.10", false},
      {"2024.12.1", "2024.2.30", false},
      {"2024.03.10-nightly", "2024.03.10", false},
      {"V2024.03.10", "2024.03.10", true},
      {"nightly", "2024.03.10", false},
      {"", "2024.01.01", true},
      {"2024.01.01", "2024.01.01", false},
      {"abc", "abcd", true},  // text comparison: a prefix sorts first
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_version_older(c.current, c.latest), c.older) << c.current << " vs " << c.latest;
}

TEST(Versions, ParseAndStrip) {
  using V = std::vector<std::uint32_t>;
  // Dots and dashes both separate, and the empty parts between them are dropped.
  EXPECT_EQ(parse_version("1..2--3"), (V{1, 2, 3}));
  EXPECT_EQ(parse_version("+7.x"), (V{7}));
  // 4294967296 is one more than 32 bits can hold; the part is dropped, not clamped, and 1 remains.
  EXPECT_EQ(parse_version("4294967296.1"), (V{1}));
  EXPECT_EQ(parse_version("4294967295"), (V{4294967295u}));
  EXPECT_EQ(parse_version(" v2024.03.10 \n"), (V{2024, 3, 10}));
  EXPECT_EQ(parse_version("vv1.2"), (V{2}));  // only one v goes; "v1" is dropped
  EXPECT_EQ(parse_version("1.+.2"), (V{1, 2}));
  EXPECT_EQ(parse_version(""), V{});

  EXPECT_EQ(strip_version_prefix("  v2024.04.09\t"), "2024.04.09");
  EXPECT_EQ(strip_version_prefix("V1"), "V1");
  EXPECT_EQ(strip_version_prefix("v 1"), " 1");  // nothing trimmed after the removal
  EXPECT_EQ(strip_version_prefix("\xC2\xA0v1\xE3\x80\x80"), "1");  // Unicode white space
}

class Marker : public ::testing::Test {
 protected:
  // The executable need not exist for these tests: its path just settles the folder the marker
  // goes into.
  YtDlpManager manager(std::chrono::system_clock::time_point now) {
    YtDlpManager::Options o;
    o.ytdlp_path = dir.path() / "yt-dlp";
    o.now = [now] { return now; };
    return YtDlpManager(o);
  }
  static std::chrono::system_clock::time_point at(std::int64_t secs) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
  }
  TempFolder dir;
};

TEST_F(Marker, RecordWritesDigitsOnly) {
  // The 900 ms are cut off, not rounded up.
  auto m = manager(at(1700000000) + std::chrono::milliseconds(900));
  ASSERT_TRUE(m.record_version_check());
  EXPECT_EQ(read_file(dir.path() / ".ytdlp_version_check"), "1700000000");

  // A time before 1970 is written as 0, since a negative number would be refused on reading.
  auto before_epoch = manager(at(-5));
  ASSERT_TRUE(before_epoch.record_version_check());
  EXPECT_EQ(read_file(dir.path() / ".ytdlp_version_check"), "0");
}

TEST_F(Marker, RecordCreatesMissingFolderAndReportsFailure) {
  YtDlpManager::Options o;
  o.ytdlp_path = dir.path() / "a" / "b" / "yt-dlp";
  o.now = [] { return at(42); };
  ASSERT_TRUE(YtDlpManager(o).record_version_check());
  EXPECT_EQ(read_file(dir.path() / "a" / "b" / ".ytdlp_version_check"), "42");

  write_file(dir.path() / "file", "x");  // a file where the folder should be
  o.ytdlp_path = dir.path() / "file" / "yt-dlp";
  auto r = YtDlpManager(o).record_version_check();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
}

TEST_F(Marker, CheckedRecentlyTable) {
  const std::int64_t now = 1700000000;
  struct Case {
    std::optional<std::string> content;  // nullopt: no marker
    bool recent;
  };
  // An age of 86399 seconds is recent and 86400 is not. White space around the number and a
  // leading plus are accepted; a sign alone, a blank inside, an exponent or a value above 64 bits
  // makes the marker unreadable, which counts as not recent.
  const Case cases[] = {
      {std::nullopt, false},
      {std::to_string(now - 10), true},
      {std::to_string(now - 86399), true},
      {std::to_string(now - 86400), false},
      {" " + std::to_string(now - 10) + "\n", true},
      {"+" + std::to_string(now - 10), true},
      {std::to_string(now + 5000), true},  // the future counts as recent
      {"-1", false},
      {"17e8", false},
      {"", false},
      {"+", false},
      {"18446744073709551616", false},  // above u64
      {"\xFF"
       "1700000000",
       false},  // not UTF-8
      {"1700 000000", false},
  };
  for (const auto& c : cases) {
    auto marker = dir.path() / ".ytdlp_version_check";
    // Clears the marker of the previous case, without which the case with no marker would read it.
    std::filesystem::remove(marker);
    if (c.content) write_file(marker, *c.content);
    EXPECT_EQ(manager(at(now)).checked_recently(), c.recent) << (c.content ? *c.content : "none");
  }
  write_file(dir.path() / ".ytdlp_version_check", "garbage");
  EXPECT_FALSE(manager(at(-1)).checked_recently());  // unreadable marker wins over the clock
  write_file(dir.path() / ".ytdlp_version_check", "5");
  EXPECT_TRUE(manager(at(-1)).checked_recently());  // clock before 1970
}

}  // namespace
}  // namespace vl
