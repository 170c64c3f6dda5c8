// Channel references, uploads playlist ids and playlist ids read from what the user typed.
#include <gtest/gtest.h>

#include <string>

#include "src/loaders/rss_handler.h"

namespace vl {
namespace {

const std::string kId22 = "abcdefghijk_-MNOPQRS12";  // the 22 characters after "UC"
const std::string kChannel = "UC" + kId22;

ServiceHosts real_hosts() { return ServiceHosts::defaults(); }

struct ChannelCase {
  std::string input;
  std::string expected;  // empty: the extraction fails
};

TEST(ExtractChannelId, PatternsInOrder) {
  const std::string web = "https://www.youtube.com";
  const ChannelCase cases[] = {
      // 1: channel address, with or without path and query, any scheme or subdomain.
      {web + "/channel/" + kChannel, kChannel},
      {web + "/channel/" + kChannel + "/videos", kChannel},
      {"http://m.youtube.com/channel/" + kChannel + "?view=0", kChannel},
      {web + "/channel/" + kChannel + "XYZ", kChannel},  // not anchored: first 22 kept
      // 2: handles, up to "/" or "?".
      {web + "/@SomeOne", "@SomeOne"},
      {web + "/@SomeOne/videos", "@SomeOne"},
      {"youtube.com/@Some.One?si=x", "@Some.One"},
      // 3: custom and user names both become "c/".
      {web + "/c/Custom", "c/Custom"},
      {web + "/user/OldName/videos", "c/OldName"},
      // 4: a bare channel id, anchored at both ends.
      {kChannel, kChannel},
      // 5: an uploads playlist anywhere in the text, domain or not.
      {web + "/playlist?list=UU" + kId22, kChannel},
      {"whatever/playlist?list=UU" + kId22 + "&x=1", kChannel},
      // 6: a bare uploads playlist id.
      {"UU" + kId22, kChannel},
      // Pattern 1 wins over pattern 5 in the same address.
      {web + "/channel/" + kChannel + "/playlist?list=UUzzzzzzzzzzzzzzzzzzzzzz", kChannel},
      // A channel address whose id is too short falls through to the handle-less patterns.
      {web + "/channel/UCshort", ""},
  };
  for (const auto& c : cases) {
    auto r = extract_channel_id(c.input, real_hosts());
    if (c.expected.empty()) {
      ASSERT_FALSE(r.ok()) << c.input;
    } else {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
      EXPECT_EQ(*r, c.expected) << c.input;
    }
  }
}

TEST(ExtractChannelId, NearMissesFailWithTheInput) {
  const std::string near_misses[] = {
      " " + kChannel,                                      // blank before a bare id
      kChannel + " ",                                      // blank after
      kChannel + "X",                                      // 23 characters: anchored
      "uc" + kId22,                                        // case-sensitive
      "https://www.youtube.com/playlist?list=PL" + kId22,  // not an uploads playlist
      "https://www.youtubeXcom/@handle",                   // the dot is literal
      "https://www.youtube.com/@",                         // empty handle
      "https://www.youtube.com/channel/uc" + kId22,        // lower-case prefix
      "",
  };
  for (const auto& input : near_misses) {
    auto r = extract_channel_id(input, real_hosts());
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error().message(), "Could not extract channel ID from URL: " + input);
  }
}

TEST(ExtractChannelId, DomainComesFromTheConfiguredHosts) {
  ServiceHosts hosts;
  hosts.video_domain = "127.0.0.1:8080";
  auto handle = extract_channel_id("http://127.0.0.1:8080/@me/videos", hosts);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(*handle, "@me");
  // Dots in the configured domain are literal.
  EXPECT_FALSE(extract_channel_id("http://127x0.0.1:8080/@me", hosts).ok());
  // The real domain is not recognised under another configuration.
  EXPECT_FALSE(extract_channel_id("https://www.youtube.com/@me", hosts).ok());
  // The bare-id and uploads patterns do not depend on the domain.
  EXPECT_EQ(extract_channel_id("UU" + kId22, hosts).value_or(""), kChannel);
}

TEST(ChannelReference, PageResolutionByPrefix) {
  EXPECT_TRUE(needs_page_resolution("@x"));
  EXPECT_TRUE(needs_page_resolution("c/x"));
  EXPECT_TRUE(needs_page_resolution("c/"));
  EXPECT_FALSE(needs_page_resolution("c"));
  EXPECT_FALSE(needs_page_resolution(kChannel));
}

TEST(UploadsPlaylistId, ReplacesOnlyALeadingUC) {
  EXPECT_EQ(uploads_playlist_id(kChannel), "UU" + kId22);
  EXPECT_EQ(uploads_playlist_id("UCUC"), "UUUC");
  EXPECT_EQ(uploads_playlist_id("PL123"), "PL123");
  EXPECT_EQ(uploads_playlist_id("xUC1"), "xUC1");
  EXPECT_EQ(uploads_playlist_id(""), "");
}

TEST(ExtractPlaylistId, ListParameter) {
  EXPECT_EQ(extract_playlist_id("https://www.youtube.com/playlist?list=PLabc_-1").value_or(""),
            "PLabc_-1");
  // After "&" in a watch address: the video id plays no part.
  EXPECT_EQ(extract_playlist_id("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLx&index=2")
                .value_or(""),
            "PLx");
  auto bare = extract_playlist_id("PLabc");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message(), "Could not extract playlist ID from URL: PLabc");
  EXPECT_FALSE(extract_playlist_id("https://x/playlist?nolist=PL1").ok());
}

}  // namespace
}  // namespace vl
