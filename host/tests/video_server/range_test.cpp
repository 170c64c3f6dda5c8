// The Range header and the content types of the served files.
#include "tests/video_server/server_env.h"

namespace vl::server_test {
namespace {

// The third field is the wanted range with both ends inclusive, so 999-999 is one byte; nullopt
// means the value is refused as a whole. An end past the file is clipped (900-5000 of 1000 gives
// 900-999), and a suffix counts back from the size (1000 - 100 = 900), but a suffix longer than
// the file is refused, not clipped.
TEST(ParseRange, Table) {
  struct Case {
    std::string value;
    uint64_t size;
    std::optional<ByteRange> want;
  };
  // 18446744073709551615 is the largest uint64_t: as an end it is clipped to 999, while one more
  // no longer fits and refuses the value. An empty file has no valid range.
  const std::vector<Case> cases = {
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=100-199", 1000, ByteRange{100, 199}},
      {"bytes=900-5000", 1000, ByteRange{900, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}},
      {"bytes=-1000", 1000, ByteRange{0, 999}},
      {"bytes=+5-+9", 1000, ByteRange{5, 9}},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=-1001", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-3", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"bytes= 0-1", 1000, std::nullopt},
      {"bytes=0 -1", 1000, std::nullopt},
      {"Bytes=0-1", 1000, std::nullopt},
      {"bytes =0-1", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=+-5", 1000, std::nullopt},
      {"bytes=0-+", 1000, std::nullopt},
      {"bytes=0x1-2", 1000, std::nullopt},
      {"bytes=0--1", 1000, std::nullopt},
      {"bytes", 1000, std::nullopt},
      {"", 1000, std::nullopt},
      {"bytes=18446744073709551616-", 1000, std::nullopt},
      {"bytes=0-18446744073709551616", 1000, std::nullopt},
      {"bytes=18446744073709551615-", UINT64_MAX, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-1", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_range(c.value, c.size);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.value;
    // A mismatch in presence is already recorded above; this only keeps the dereferences valid.
    if (got && c.want) {
      EXPECT_EQ(got->start, c.want->start) << c.value;
      EXPECT_EQ(got->end, c.want->end) << c.value;
    }
  }
}

TEST(VideoContentType, ByExtension) {
  // Case is ignored, and only the last suffix of the file name counts, not a dot in a folder name
  // or a leading dot. Everything else falls back to video/mp4.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v/clip.mp4", "video/mp4"},
      {"/v/clip.MP4", "video/mp4"},
      {"/v/clip.WebM", "video/webm"},
      {"/v/clip.m4v", "video/x-m4v"},
      {"/v/clip.MoV", "video/quicktime"},
      {"/v/clip.mkv", "video/mp4"},
      {"/v/clip", "video/mp4"},
      {"/v/.webm", "video/mp4"},
      {"/v/a.webm.mov", "video/quicktime"},
      {"/v.webm/clip", "video/mp4"},
      {"/v/clip.\xff", "video/mp4"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(video_content_type(path), type) << path;
}

}  // namespace
}  // namespace vl::server_test
