// Video lists of channels and playlists through the video cache.

#include <string>
#include <vector>

#include "src/stores/video_cache.h"
#include "tests/commands/library_env.h"

namespace vl::library_test {
namespace {

using nlohmann::json;

// The addresses below are built from this one at program start, in order of definition, so it has
// to stay first.
const std::string kWeb = "https://www.youtube.com";
const std::string kChannel = kWeb + "/channel/UC" + std::string(22, 'k');
// The address yt-dlp is given for kChannel's uploads: the id's UC becomes UU and the 22 characters
// after it stay. Run counts for a channel load therefore look for this address, not for kChannel.
const std::string kUploads = kWeb + "/playlist?list=UU" + std::string(22, 'k');
const std::string kStreams = kWeb + "/channel/UC" + std::string(22, 'k') + "/streams";
const std::string kPlaylist = kWeb + "/playlist?list=PLk";

// One video in the file form, with `duration` and `kind` as JSON texts ("null" for none).
std::string cached_video(const std::string& id, const std::string& duration,
                         const std::string& kind) {
  // `id` goes in unescaped, so it must hold no quotes or backslashes. A kind needs its own quotes,
  // as in `R"("upload")"`, while a bare `null` leaves the field without a value.
  return R"({"id":")" + id + R"(","title":"Cached","link":"L","description":null,)" +
         R"("pub_date":null,"duration":)" + duration +
         R"(,"metadata_checked":false,"thumbnail":null,"video_kind":)" + kind + "}";
}

// Answers are matched on the whole last argument, so each address a load lists needs its own
// entry; one without an entry gets the empty default. The channel's single video comes from the
// uploads listing while the streams listing is empty, and the playlist's single video has no
// duration.
struct ListEnv : ShellEnv {
  ListEnv() {
    json uploads = {
        {"channel", "K"},
        {"thumbnails", json::array({{{"url", "https://img.example/k"}}})},
        {"entries", json::array({{{"id", "fresh"}, {"title", "Fresh"}, {"duration", 5}}})}};
    sh.on_url(kUploads, {.out = uploads.dump()});
    sh.on_url(kStreams, {.out = R"({"entries":[]})"});
    json playlist = {{"title", "P"},
                     {"entries", json::array({{{"id", "pfresh"}, {"title", "PFresh"}}})}};
    sh.on_url(kPlaylist, {.out = playlist.dump()});
  }
  // Asks the host's own cache for the path, so the tests hold no copy of its file naming rule.
  fs::path cache_file(const std::string& key) const {
    return host.app().state<VideoCache>()->cache_path(key);
  }
};

// `key` is both the address passed to the command and the key of the cache file that is prepared
// and read back.
struct CacheCase {
  const char* name;
  std::string command;
  std::string key;
  std::optional<std::string> cached;  // file content, none for no file
  bool served_from_cache;
};

TEST(LibraryVideoLists, CacheValidityRules) {
  const std::string v1 = cached_video("c1", "10", R"("upload")");
  // A duration of 0 is still a known duration, so a channel list holding this video counts as
  // complete.
  const std::string v2 = cached_video("c2", "0", R"("livestream")");
  const std::string no_kind = cached_video("c3", "10", "null");
  const std::string no_duration = cached_video("c4", "null", R"("upload")");
  // A channel list is served from the file when every video has a kind and a duration, which an
  // empty list meets trivially. A playlist needs just one video with a duration, so an empty list
  // is loaded again. The refresh commands load even when the file would be good enough.
  const std::vector<CacheCase> cases = {
      {"channel, no file", "get_videos", kChannel, std::nullopt, false},
      {"channel, empty list", "get_videos", kChannel, "[]", true},
      {"channel, complete", "get_videos", kChannel, "[" + v1 + "," + v2 + "]", true},
      {"channel, one without kind", "get_videos", kChannel, "[" + v1 + "," + no_kind + "]", false},
      {"channel, one without duration", "get_videos", kChannel, "[" + no_duration + "," + v1 + "]",
       false},
      {"channel, invalid file", "get_videos", kChannel, "[{", false},
      {"channel refresh, complete", "refresh_channel_videos", kChannel, "[" + v1 + "]", false},
      {"playlist, no file", "get_playlist_videos", kPlaylist, std::nullopt, false},
      {"playlist, empty list", "get_playlist_videos", kPlaylist, "[]", false},
      {"playlist, no durations", "get_playlist_videos", kPlaylist, "[" + no_duration + "]", false},
      {"playlist, one duration", "get_playlist_videos", kPlaylist,
       "[" + no_duration + "," + no_kind + "]", true},
      {"playlist, invalid file", "get_playlist_videos", kPlaylist, "", false},
      {"playlist refresh, one duration", "refresh_playlist_videos", kPlaylist, "[" + v1 + "]",
       false},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, since run counts, events and lists kept in memory would otherwise
    // carry over.
    ListEnv env;
    const std::string listing = c.key == kChannel ? kUploads : kPlaylist;
    if (c.cached) write_file(env.cache_file(c.key), *c.cached);

    json answer = env.ok(c.command, {{"url", c.key}});
    auto progress = env.host.events().events_named("video-load-progress");
    if (c.served_from_cache) {
      EXPECT_EQ(answer, json::parse(*c.cached));
      EXPECT_EQ(env.sh.calls().size(), 0u);  // not even "--version"
      EXPECT_TRUE(progress.empty());
      EXPECT_EQ(read_file(env.cache_file(c.key)), *c.cached);
    } else {
      // Counts runs for this listing alone, because a load may start yt-dlp for other reasons,
      // such as the streams address or a version query.
      EXPECT_EQ(env.runs_for(listing), 1);
      // Stops the case here if the size is wrong, as the next line indexes the first element. A
      // size of 1 also shows that cached videos were not merged into the loaded list.
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0]["id"], c.key == kChannel ? "fresh" : "pfresh");
      // The loaded list replaces whatever was in the file, an unreadable one included.
      EXPECT_EQ(json::parse(read_file(env.cache_file(c.key))), answer);
      // Only the channel loads report progress.
      EXPECT_EQ(progress.empty(), c.key == kPlaylist);
    }
  }
}

TEST(LibraryVideoLists, SecondGetIsServedFromTheCacheUnderTheExactKey) {
  ListEnv env;
  json first = env.ok("get_videos", {{"url", kChannel}});
  EXPECT_EQ(first[0]["video_kind"], "upload");
  // Drops the first load's progress events, so the emptiness check below speaks for the second
  // call alone.
  env.host.events().clear();
  EXPECT_EQ(env.ok("get_videos", {{"url", kChannel}}), first);
  EXPECT_EQ(env.runs_for(kUploads), 1);
  EXPECT_TRUE(env.host.events().events().empty());
  // The list is kept in memory between calls; a file another program wrote is read again.
  const std::string replaced = "[" + cached_video("other", "10", R"("upload")") + "]";
  // The replacement is a complete video on purpose: without a kind or duration the list would be
  // loaded again, and the answer would be "fresh" instead of "other".
  write_file(env.cache_file(kChannel), replaced);
  EXPECT_EQ(env.ok("get_videos", {{"url", kChannel}}), json::parse(replaced));

  // Another spelling of the address is another key (and here also another loader input).
  env.sh.on_url(kWeb + "/playlist?list=PLk/", {.out = R"({"entries":[]})"});
  // The trailing slash is not trimmed: it reaches yt-dlp as part of the address and gives a cache
  // file of its own.
  env.ok("get_playlist_videos", {{"url", kPlaylist + "/"}});
  EXPECT_NE(env.cache_file(kPlaylist + "/"), env.cache_file(kPlaylist));
  EXPECT_TRUE(fs::exists(env.cache_file(kPlaylist + "/")));
  // Loading videos leaves the followed records alone.
  EXPECT_FALSE(fs::exists(env.data("channels.json")));
  EXPECT_FALSE(fs::exists(env.data("playlists.json")));
}

TEST(LibraryVideoLists, LoaderFailureKeepsTheCachedFile) {
  ListEnv env;
  // With neither duration nor kind, this video makes the get command go to yt-dlp. A complete one
  // would be served from the file and the failure never reached.
  const std::string stale = "[" + cached_video("old", "null", "null") + "]";
  write_file(env.cache_file(kChannel), stale);
  // Replaces the answer set by ListEnv, since `on_url` reuses the slot of an address it already
  // knows.
  env.sh.on_url(kUploads, {.err = "ERROR: offline", .exit_code = 1});
  // The old list is not handed out as a fallback; the caller gets yt-dlp's error text behind a
  // prefix.
  EXPECT_EQ(env.err("get_videos", {{"url", kChannel}}), "Failed to fetch playlist: ERROR: offline");
  EXPECT_EQ(env.err("refresh_channel_videos", {{"url", kChannel}}),
            "Failed to fetch playlist: ERROR: offline");
  EXPECT_EQ(read_file(env.cache_file(kChannel)), stale);
}

TEST(LibraryVideoLists, CacheWriteFailureIsPrefixedOnlyByTheGetCommands) {
  ListEnv env;
  // A file where the cache folder should be: every save fails.
  fs::path folder = env.host.app().state<VideoCache>()->folder();
  // The folder has to go first, as a regular file cannot be written over a directory.
  fs::remove_all(folder);
  write_file(folder, "not a folder");

  const std::string prefix = "Failed to cache videos: ";
  // The listings themselves succeed here, so the error can only come from saving. A video list
  // that was loaded but not stored still fails the command.
  for (const auto& [command, url] :
       {std::pair{"get_videos", kChannel}, std::pair{"get_playlist_videos", kPlaylist}}) {
    std::string error = env.err(command, {{"url", url}});
    // The size check demands a cause after the prefix, whose wording is left open.
    EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << error;
  }
  for (const auto& [command, url] : {std::pair{"refresh_channel_videos", kChannel},
                                     std::pair{"refresh_playlist_videos", kPlaylist}}) {
    std::string error = env.err(command, {{"url", url}});
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(error.starts_with(prefix)) << error;
  }
}

}  // namespace
}  // namespace vl::library_test
