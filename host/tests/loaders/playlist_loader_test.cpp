// The playlist loader against the fake yt-dlp.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/loaders/rss_handler.h"
#include "tests/loaders/loader_env.h"

namespace vl {
namespace {

using testing::LoaderEnv;

// Each case serves one listing and checks the playlist record built from it. A string title is
// kept even when empty; null or missing moves on to playlist_title, then to "Unknown Playlist". An
// empty description becomes none, but an empty thumbnail url stays "".
TEST(LoadPlaylistVideos, RecordFromTheListing) {
  struct Case {
    const char* name;
    std::string listing;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> thumbnail;
    // Counts the elements of "entries" before the mapping, nulls included: the first case has 3
    // elements but 2 videos. An empty array counts 0, while a missing or non-array "entries" gives
    // none.
    std::optional<std::uint32_t> count;
    std::size_t videos;
  };
  const Case cases[] = {
      {"full listing",
       R"({"_type":"playlist","id":"PLx","title":"Mix","playlist_title":"Other",)"
       R"("description":"About","thumbnails":[{"url":"a"},{"url":"b"}],)"
       R"("entries":[{"id":"v1","title":"One"},null,{"id":"v2"}]})",
       "Mix", "About", "b", 3, 2},
      {"empty title kept", R"({"title":"","playlist_title":"P","description":"","entries":[]})", "",
       std::nullopt, std::nullopt, 0, 0},
      {"playlist_title", R"({"title":null,"playlist_title":"P","thumbnails":[{"url":""}]})", "P",
       std::nullopt, "", std::nullopt, 0},
      {"neither title", R"({"entries":"no"})", "Unknown Playlist", std::nullopt, std::nullopt,
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case, because all cases register their listing under the same
    // address.
    LoaderEnv env;
    const std::string canonical = env.server.url("/playlist?list=PLx");
    env.fake.on_url(canonical, {.out = c.listing});
    // A watch address with more parameters loads the playlist it names.
    auto r =
        load_playlist_videos(env.server.url("/watch?v=dQw4w9WgXcQ&list=PLx&index=3"), *env.ytdlp);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto& [playlist, videos] = *r;
    EXPECT_EQ(playlist.id, "PLx");
    EXPECT_EQ(playlist.url, canonical);
    EXPECT_EQ(playlist.title, c.title);
    EXPECT_EQ(playlist.description, c.description);
    EXPECT_EQ(playlist.thumbnail, c.thumbnail);
    EXPECT_EQ(playlist.video_count, c.count);
    ASSERT_EQ(videos.size(), c.videos);
    for (const auto& v : videos) EXPECT_EQ(v.video_kind, std::nullopt);
    // The last argument of the latest recorded call is the address that was fetched. It must be
    // the playlist address, not the watch address passed in.
    EXPECT_EQ(env.fake.calls().back().back(), canonical);
  }
}

// The entry offers its own page address and single thumbnail, and neither may be used: the link is
// built on the server's address, which the environment sets as the web host, and the thumbnail on
// the thumbnail host.
TEST(LoadPlaylistVideos, EntriesUseTheWatchAndThumbnailAddresses) {
  LoaderEnv env;
  const std::string canonical = env.server.url("/playlist?list=PLy");
  env.fake.on_url(canonical, {.out = R"({"entries":[{"id":"abc","title":"T",)"
                                     R"("webpage_url":"https://page/abc","thumbnail":"s",)"
                                     R"("upload_date":"20240115","duration":61}]})"});
  auto r = load_playlist_videos(canonical, *env.ytdlp);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->second.size(), 1u);
  const Video& v = r->second[0];
  EXPECT_EQ(v.link, env.server.url("/watch?v=abc"));
  EXPECT_EQ(v.thumbnail, "https://thumbs.test/vi/abc/hqdefault.jpg");
  EXPECT_EQ(v.pub_date, "2024-01-15T00:00:00Z");
  EXPECT_EQ(v.duration, 61u);
}

// A bare "PLabc" is refused, since the id is looked for in an address.
TEST(LoadPlaylistVideos, Failures) {
  LoaderEnv env;
  auto bare = load_playlist_videos("PLabc", *env.ytdlp);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message(), "Could not extract playlist ID from URL: PLabc");

  // The answer is registered under the test server while the call names the host "x". It is found
  // because only the list id is taken from the input and the address is rebuilt on the configured
  // host.
  env.fake.on_url(env.server.url("/playlist?list=PLbad"), {.out = "[1,"});
  auto bad = load_playlist_videos("https://x/playlist?list=PLbad", *env.ytdlp);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("Failed to parse playlist JSON: "))
      << bad.error().message();

  // With a non-zero exit code the error text of the process is carried into the message after the
  // prefix. Only the start is compared, so more text may follow.
  env.fake.on_url(
      env.server.url("/playlist?list=PLgone"),
      {.err = "ERROR: [youtube:tab] PLgone: The playlist does not exist.", .exit_code = 1});
  auto gone = load_playlist_videos("https://x/playlist?list=PLgone", *env.ytdlp);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().message().starts_with(
      "Failed to fetch playlist: ERROR: [youtube:tab] PLgone: The playlist does not exist."))
      << gone.error().message();
}

}  // namespace
}  // namespace vl
