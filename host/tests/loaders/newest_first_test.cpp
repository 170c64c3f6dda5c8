/*
 * Checks that videos are sorted by date, newest first, with missing and unreadable dates at the
 * end in the order they were added. The years 2300 and 1600 matter because a signed 64-bit count
 * of nanoseconds from 1970 covers only about 1677 to 2262.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/commands/library_support.h"

namespace vl::commands::library {
namespace {

TEST(SortVideosNewestFirst, FarFutureAndFarPastDatesKeepTheirPlace) {
  std::vector<Video> videos;
  auto add = [&](std::string id, std::optional<std::string> date) {
    Video v;
    v.id = std::move(id);
    v.pub_date = std::move(date);
    videos.push_back(std::move(v));
  };
  add("now", "2024-06-01T12:00:00Z");
  add("undated", std::nullopt);
  add("far-future", "2300-01-01T00:00:00Z");
  add("far-past", "1600-01-01T00:00:00Z");
  add("garbled", "next week");
  add("recent-past", "1999-12-31T23:59:59Z");
  sort_videos_newest_first(videos);
  std::vector<std::string> ids;
  for (const auto& v : videos) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"far-future", "now", "recent-past", "far-past",
                                           "undated", "garbled"}));
}

}  // namespace
}  // namespace vl::commands::library
