// Pasted addresses, the information query's failure texts, and queueing a video by address.

#include "src/commands/video_info.h"

#include "tests/commands/media_env.h"
#include "tests/loaders/loader_env.h"

namespace vl::media_test {
namespace {

using commands::media::video_info_failure;
using commands::media::watch_url_from_input;

// Text after "watch?v=" is taken as the id wherever it stands, so an address without a scheme
// works too, and it wins over the short-link form: "youtu.be/watch?v=Aa1Bb2Cc3Dd?x" gives
// Aa1Bb2Cc3Dd, not "watch". After the one cut at a separator the id is limited to 11 bytes, which
// is what removes "?t=4" after a full-length id. Ids that are short or empty are kept as they are.
// The byte limit in numbers: ten letters and a three-byte character come back as 10 bytes, nine
// letters and a two-byte one fit exactly, and three four-byte characters are cut to two, 8 bytes.
TEST(WatchUrl, AddressTable) {
  const ServiceHosts hosts = ServiceHosts::defaults();
  const std::string w = "https://www.youtube.com/watch?v=";
  struct Case {
    std::string input, expected;
  } cases[] = {
      {w + "Aa1Bb2Cc3Dd&list=PL1&t=4", w + "Aa1Bb2Cc3Dd"},
      {w + "Aa1Bb2Cc3Dd?t=4", w + "Aa1Bb2Cc3Dd"},
      {w + "Aa1Bb2Cc3Dd123", w + "Aa1Bb2Cc3Dd"},
      {w + "abc", w + "abc"},
      {w, w},
      // "&" is cut first after "watch?v=", "?" first in a short link.
      {w + "Aa1?x&y", w + "Aa1?x"},
      {"https://youtu.be/Aa1Bb2Cc3Dd?si=xyz", w + "Aa1Bb2Cc3Dd"},
      {"https://youtu.be/Aa1Bb2Cc3Dd&t=5", w + "Aa1Bb2Cc3Dd"},
      {"https://youtu.be/Aa1&x?y", w + "Aa1&x"},
      {"https://youtu.be/Aa1Bb2Cc3Dd0000", w + "Aa1Bb2Cc3Dd"},
      {"https://youtu.be/watch?v=Aa1Bb2Cc3Dd?x", w + "Aa1Bb2Cc3Dd"},
      {"m.youtube.com/watch?v=Zz9", w + "Zz9"},
      // The 11-byte cut never splits a character: it steps back to the character's start.
      {w + "Aa1Bb2Cc3D\xE2\x82\xAC"
           "xyz",
       w + "Aa1Bb2Cc3D"},
      {w + "Aa1Bb2Cc3\xC3\xA9"
           "xyz",
       w + "Aa1Bb2Cc3\xC3\xA9"},
      {w + "Aa1Bb2Cc3Dd\xE2\x82\xAC", w + "Aa1Bb2Cc3Dd"},
      {"https://youtu.be/\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5",
       w + "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5"},
      // Neither form: unchanged.
      {"https://www.youtube.com/shorts/Aa1Bb2Cc3Dd", "https://www.youtube.com/shorts/Aa1Bb2Cc3Dd"},
      {"https://vimeo.example/123", "https://vimeo.example/123"},
      {"--exec=rm -rf /", "--exec=rm -rf /"},
  };
  // The input is printed on a mismatch because the rows have no names of their own.
  for (const auto& c : cases)
    EXPECT_EQ(watch_url_from_input(c.input, hosts), c.expected) << c.input;
}

// The rows pin the order of the tests: the sentences about private, unavailable and age-restricted
// videos come before 403, and 403 before 404. An error text that holds "ERROR" but no known marker
// is quoted whole, with its line end, and standard output is ignored. Without "ERROR" the answer
// falls back to standard output, and to the exit code only when that is empty too.
TEST(VideoInfoFailure, FirstMatchingRowWins) {
  struct Case {
    int code;
    std::string err, out, expected;
  } cases[] = {
      {1, "ERROR: [youtube] x: Private video. HTTP Error 403; 404", "",
       "This video is private and cannot be downloaded."},
      {1, "ERROR: Video unavailable (403)", "",
       "This video is unavailable. It may have been removed or is restricted."},
      {1, "ERROR: Sign in to confirm your age 404", "",
       "This video requires age verification and cannot be downloaded."},
      {1, "ERROR: HTTP Error 403: Forbidden, then 404", "",
       "Access denied. The video may be restricted in your region."},
      {1, "ERROR: code 403", "", "Access denied. The video may be restricted in your region."},
      {1, "ERROR: [generic] HTTP Error 404: Not Found", "",
       "Video not found. The URL may be invalid or the video may have been removed."},
      {1, "ERROR: something else\n", "out", "Failed to get video info: ERROR: something else\n"},
      // Without "ERROR" the markers count for nothing.
      {2, "Private video 403", "partial", "Failed to get video info: partial"},
      {2, "warning only", "", "Failed to get video info. Exit code: 2"},
      {-5, "", "", "Failed to get video info. Exit code: -5"},
      // Case-sensitive tests.
      {1, "error: Private video", "", "Failed to get video info. Exit code: 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(video_info_failure(c.code, c.err, c.out), c.expected) << c.err;
}

// Queueing through the real dispatcher: the fake answers the information query of the watch
// address.
struct QueueEnv : MediaEnv {
  // Built from the hosts the application itself uses, so it equals the address the command makes
  // from a pasted one. The fake is keyed by address, and a difference here would leave the query
  // without its prepared reply.
  std::string watch(const std::string& id) const { return env.ytdlp->hosts().watch_url(id); }
  // The port belongs to this environment's own server, so the address differs between environments
  // and cannot be a constant.
  std::string channel_url() const {
    return video.origin() + "/channel/" + testing::kFixtureChannel;
  }
  // Prepares a successful query: the record goes out as JSON on standard output. It must be called
  // before the command that asks for this id.
  void info(const std::string& id, const json& record) {
    fake().on_url(watch(id), {.out = record.dump()});
  }
  // Expects a queue that loads, since the result is dereferenced without a test; the failure tests
  // look for the file instead.
  std::vector<QueueItem> items() const { return *queue().load(); }
};

// The complete argument list in order, because the tests compare whole runs: an added, missing or
// moved option fails them. "--" stays directly before the address, so one that starts with "-"
// cannot be read as an option.
std::vector<std::string> info_args(const std::string& url) {
  return {"-J", "--no-playlist", "--no-warnings", "--socket-timeout", "30", "--", url};
}

// The rows follow the command's steps. A non-zero exit gives the failure sentence, then the output
// must parse as JSON, then the title is read, then the id. A record lacking both therefore reports
// the title, and a title that is a number, or a record that is an array, counts as having no
// title.
TEST(AddDirectToQueue, FailedQueriesAnswerTheirSentenceAndQueueNothing) {
  QueueEnv e;
  struct Case {
    fakes::FakeRun run;
    std::string expected;
  } cases[] = {
      {{.err = "ERROR: [youtube] Aa1: Private video. Sign in if you've been granted access 403",
        .exit_code = 1},
       "This video is private and cannot be downloaded."},
      {{.err = "ERROR: HTTP Error 403: Forbidden\n", .exit_code = 1},
       "Access denied. The video may be restricted in your region."},
      // Invalid bytes in yt-dlp's output become U+FFFD.
      {{.err = "ERROR: bad \xFF byte", .exit_code = 1},
       "Failed to get video info: ERROR: bad \xEF\xBF\xBD byte"},
      {{.out = "{not json", .exit_code = 0},
       "Failed to parse video info: parse error at line 1, column 3: syntax error while parsing "
       "object key - invalid literal; last read: '{no'; expected string literal"},
      {{.out = R"({"title": 7, "id": "Aa1"})"}, "Failed to get video title"},
      {{.out = R"({"other": 1})"}, "Failed to get video title"},
      {{.out = R"([1, 2])"}, "Failed to get video title"},
      {{.out = R"({"title": "T"})"}, "Failed to get video ID"},
  };
  // One environment serves all rows, so the checks after the loop hold for every failure together.
  for (const auto& c : cases) {
    // Each row sets the reply for the same address again, and the new one takes the place of the
    // last.
    e.fake().on_url(e.watch("Aa1Bb2Cc3Dd"), c.run);
    // The added "&t=1" has to be cut off before the query, since the fake knows only the plain
    // watch address.
    EXPECT_EQ(e.env.err("add_direct_to_queue", {{"videoUrl", e.watch("Aa1Bb2Cc3Dd") + "&t=1"}}),
              c.expected);
  }
  // Neither file exists in a new host, so their absence shows that no store was saved at all, not
  // even with an empty list.
  EXPECT_FALSE(fs::exists(e.queue().file()));
  EXPECT_FALSE(fs::exists(e.channels().file()));
  EXPECT_TRUE(e.host().events().events_named("queue-updated").empty());
}

// The stored id "UCstored" and title appear nowhere in the video's record, so finding them in the
// queue item proves that they came from the followed channel. The empty title is accepted, unlike
// a missing one, because it is still a string.
TEST(AddDirectToQueue, FollowedChannelIsMatchedByItsExactAddress) {
  QueueEnv e;
  ASSERT_TRUE(e.channels().add({"UCstored", "Stored Title", e.channel_url(), {}, {}}).ok());
  e.info("Aa1Bb2Cc3Dd", {{"id", "Aa1Bb2Cc3Dd"}, {"title", ""}, {"channel_url", e.channel_url()}});

  // Success is a JSON null; the new item is seen only in the store and through the event.
  EXPECT_TRUE(e.env.ok("add_direct_to_queue", {{"videoUrl", "https://youtu.be/Aa1Bb2Cc3Dd?si=q"}})
                  .is_null());

  // The information query is the only yt-dlp run: no channel is loaded.
  EXPECT_EQ(e.query_calls(),
            std::vector<std::vector<std::string>>{info_args(e.watch("Aa1Bb2Cc3Dd"))});
  ASSERT_EQ(e.items().size(), 1u);
  // Compares the file byte for byte, which fixes the member names and their order, the two-space
  // indentation, null for unset values and the absence of a final line end.
  EXPECT_EQ(read_file(e.queue().file()),
            "[\n"
            "  {\n"
            "    \"video_id\": \"Aa1Bb2Cc3Dd\",\n"
            "    \"video_url\": \"" +
                e.watch("Aa1Bb2Cc3Dd") +
                "\",\n"
                "    \"video_title\": \"\",\n"
                "    \"channel_id\": \"UCstored\",\n"
                "    \"channel_name\": \"Stored Title\",\n"
                "    \"status\": \"Queued\",\n"
                "    \"progress\": \"Queued\",\n"
                "    \"error\": null,\n"
                "    \"format_id\": null\n"
                "  }\n"
                "]");
  // Exactly one event for one added video.
  EXPECT_EQ(e.host().events().events_named("queue-updated").size(), 1u);
}

// The channel already followed has the handle "@labbenchx", which merely begins with the video's
// "@labbench". Handles must be compared whole; a prefix match would file the video under the wrong
// channel and load nothing.
TEST(AddDirectToQueue, UnfollowedChannelIsLoadedAndFollowedUnderItsAddress) {
  QueueEnv e;
  // Another channel is followed.
  ASSERT_TRUE(e.channels().add({"UCold", "Other", e.video.url("/@labbenchx/videos"), {}, {}}).ok());
  // Loading a channel asks for two lists, the uploads playlist and the streams tab, so both need a
  // reply.
  const std::string uploads = e.video.url("/playlist?list=" + testing::kFixtureUploads);
  const std::string streams = e.channel_url() + "/streams";
  e.fake().on_url(uploads, {.out = testing::fixture("uploads.json")});
  e.fake().on_url(streams, {.out = testing::fixture("streams.json")});
  e.info("Ee4Ff5Gg6Hh", {{"id", "Ee4Ff5Gg6Hh"},
                         {"title", "Live \"one\""},
                         {"channel_url", e.channel_url()},
                         {"uploader_id", "@labbench"}});

  EXPECT_TRUE(e.env.ok("add_direct_to_queue", {{"videoUrl", e.watch("Ee4Ff5Gg6Hh")}}).is_null());

  // The order matters: the record must be read first, as it names the channel to load.
  auto calls = e.query_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], info_args(e.watch("Ee4Ff5Gg6Hh")));
  EXPECT_EQ(calls[1].back(), uploads);
  EXPECT_EQ(calls[2].back(), streams);
  for (const auto& c : calls) EXPECT_EQ(c[c.size() - 2], "--");

  auto channels = *e.channels().load();
  ASSERT_EQ(channels.size(), 2u);
  // A channel followed this way gets its address as its id as well as its url, and comes after the
  // one already stored. The queue item must carry the same id, or it would not belong to the
  // stored channel.
  EXPECT_EQ(channels[1].id, e.channel_url());
  EXPECT_EQ(channels[1].url, e.channel_url());
  EXPECT_EQ(channels[1].title, "Lab Bench");
  auto items = e.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].channel_id, e.channel_url());
  EXPECT_EQ(items[0].channel_name, "Lab Bench");
  EXPECT_EQ(items[0].video_title, "Live \"one\"");
  // Nothing goes to the video cache, and no load progress is sent.
  EXPECT_FALSE(fs::exists(e.env.data("video_cache")) && !fs::is_empty(e.env.data("video_cache")));
  EXPECT_TRUE(e.host().events().events_named("video-load-progress").empty());
}

// The record has no channel_url, and its channel_id "UCz" matches nothing stored, so only the
// handle can find the channel. With or without its own "@", the uploader id must lead to
// "/@labbench", never "/@@labbench".
TEST(AddDirectToQueue, UploaderIdGivesAHandleAddressWithOneAt) {
  QueueEnv e;
  for (std::string uploader : {"@labbench", "labbench"}) {
    ASSERT_TRUE(
        e.channels().add({"UChandle", "Handle", e.video.url("/@labbench/videos"), {}, {}}).ok());
    // Gives each pass its own id, "Id9" for "@labbench" and "Id8" for "labbench". With a shared id
    // the second video would count as already queued and the pass would test nothing.
    std::string id = "Id" + std::to_string(uploader.size());
    e.info(id, {{"id", id}, {"title", "T"}, {"uploader_id", uploader}, {"channel_id", "UCz"}});
    EXPECT_TRUE(e.env.ok("add_direct_to_queue", {{"videoUrl", e.watch(id)}}).is_null());
    EXPECT_EQ(e.items().back().channel_id, "UChandle") << uploader;
  }
  EXPECT_EQ(e.query_calls().size(), 2u);  // two information queries, no channel load
}

// A channel is followed under whichever address the user gave: its handle address (how most
// people follow), its channel-id address, with or without "/videos" or a trailing "/". The
// record names it by all of them; a video of a followed channel never follows it again.
TEST(AddDirectToQueue, AFollowedChannelIsRecognisedUnderEachOfItsAddresses) {
  struct Case {
    std::string followed;  // path below the service's origin
    json record;           // the channel members of the video's record
  };
  // "CHANNEL" only holds the place: the real address contains the server's port, known once a
  // row's environment exists.
  const json full = {{"channel_url", "CHANNEL"},
                     {"uploader_id", "@labbench"},
                     {"channel_id", testing::kFixtureChannel}};
  // Nothing but a handle, without its "@", so a match cannot rest on the channel id or address.
  const json handle_only = {{"uploader_id", "labbench"}};
  const std::vector<Case> cases = {
      {"/@labbench", full},
      {"/@labbench/videos", full},
      {"/@labbench/", full},
      {"/channel/" + std::string(testing::kFixtureChannel) + "/videos", full},
      {"/channel/" + std::string(testing::kFixtureChannel) + "/", full},
      {"/@labbench", handle_only},
      {"/@labbench/videos/", handle_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.followed + " " + c.record.dump());
    // A new environment for each row, so that no channel or queued video from an earlier row can
    // produce the match.
    QueueEnv e;
    const std::string followed = e.video.url(c.followed);
    ASSERT_TRUE(e.channels().add({followed, "Lab Bench", followed, {}, {}}).ok());
    json record = c.record;
    // Only records that have the member get the real address; adding it to the others would undo
    // the handle-only rows.
    if (record.contains("channel_url")) record["channel_url"] = e.channel_url();
    record["id"] = "Aa1Bb2Cc3Dd";
    record["title"] = "T";
    e.info("Aa1Bb2Cc3Dd", record);

    EXPECT_TRUE(e.env.ok("add_direct_to_queue", {{"videoUrl", e.watch("Aa1Bb2Cc3Dd")}}).is_null());

    EXPECT_EQ(e.query_calls().size(), 1u);  // the information query; no channel is loaded
    auto channels = *e.channels().load();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].url, followed);
    // The item takes the address exactly as followed, with its trailing "/" or "/videos", not the
    // form in the record.
    ASSERT_EQ(e.items().size(), 1u);
    EXPECT_EQ(e.items()[0].channel_id, followed);
    EXPECT_EQ(e.items()[0].channel_name, "Lab Bench");
  }
}

// People type the address they follow a channel by in many forms; the record names the channel
// in its own case. A video of the channel is still filed under the followed one.
TEST(AddDirectToQueue, AFollowedChannelIsRecognisedWhateverFormItWasTypedIn) {
  struct Case {
    std::string host_prefix;  // before the service's domain
    std::string path;
  };
  const std::string channel = "/channel/" + testing::kFixtureChannel;
  const std::vector<Case> cases = {
      {"", "/@labbench"},
      {"www.", "/@LabBench"},
      {"m.", "/@LABBENCH/featured"},
      {"", "/@labbench?si=Xy_1"},
      {"", "/@labbench/streams"},
      {"m.", channel + "/streams?si=Xy_1"},
      {"www.", channel + "/featured"},
  };
  for (const auto& c : cases) {
    QueueEnv e;
    const std::string followed =
        "http://" + c.host_prefix + "127.0.0.1:" + std::to_string(e.video.port()) + c.path;
    SCOPED_TRACE(followed);
    ASSERT_TRUE(e.channels().add({followed, "Lab Bench", followed, {}, {}}).ok());
    e.info("Aa1Bb2Cc3Dd", {{"id", "Aa1Bb2Cc3Dd"},
                           {"title", "T"},
                           {"channel_url", e.channel_url()},
                           {"uploader_id", "@LabBench"},
                           {"channel_id", testing::kFixtureChannel}});

    EXPECT_TRUE(e.env.ok("add_direct_to_queue", {{"videoUrl", e.watch("Aa1Bb2Cc3Dd")}}).is_null());

    EXPECT_EQ(e.query_calls().size(), 1u);  // the information query; no channel is loaded
    EXPECT_EQ(e.channels().load()->size(), 1u);
    // Gathering the ids into a list checks two things at once: that there is one item, and that it
    // is filed under the address as typed.
    std::vector<std::string> filed_under;
    for (const auto& item : e.items()) filed_under.push_back(item.channel_id);
    EXPECT_EQ(filed_under, std::vector<std::string>{followed});
  }
}

// The channel_id is the number 5, not a string, and counts as absent. With no channel named, the
// command has no reason to open the channels file.
TEST(AddDirectToQueue, RecordWithoutChannelGoesToAdhocWithoutReadingChannels) {
  QueueEnv e;
  write_file(e.channels().file(), "not json");  // would fail the command if it were read
  // "-x" is neither address form and passes through unchanged, so the reply is registered under
  // the bare text rather than a watch address.
  e.fake().on_url("-x", {.out = R"({"id": "Zz", "title": "Clip", "channel_id": 5})"});

  EXPECT_TRUE(e.env.ok("add_direct_to_queue", {{"videoUrl", "-x"}}).is_null());

  // The address reaches yt-dlp after the end-of-options marker and is stored as pasted.
  EXPECT_EQ(e.query_calls(), std::vector<std::vector<std::string>>{info_args("-x")});
  auto items = e.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].video_url, "-x");
  EXPECT_EQ(items[0].channel_id, "adhoc");
  EXPECT_EQ(items[0].channel_name, "Ad-hoc downloads");
  EXPECT_EQ(items[0].format_id, std::nullopt);
  EXPECT_EQ(read_file(e.channels().file()), "not json");
}

// The information query succeeds and the uploads playlist then fails. The loader's error becomes
// the command's answer, and since following and queueing come after the load, neither store may
// change.
TEST(AddDirectToQueue, LoaderFailureQueuesNothing) {
  QueueEnv e;
  e.info("Aa1Bb2Cc3Dd", {{"id", "Aa1Bb2Cc3Dd"}, {"title", "T"}, {"channel_url", e.channel_url()}});
  e.fake().on_url(e.video.url("/playlist?list=" + testing::kFixtureUploads),
                  {.err = "ERROR: gone", .exit_code = 1});
  EXPECT_EQ(e.env.err("add_direct_to_queue", {{"videoUrl", e.watch("Aa1Bb2Cc3Dd")}}),
            "Failed to fetch playlist: ERROR: gone");
  EXPECT_FALSE(fs::exists(e.queue().file()));
  EXPECT_TRUE(e.channels().load()->empty());
}

// The video is recognised by its id alone: the stored url "u" and title "Old" both differ from the
// new record. The finished item must stay equal in every member, so its title and Completed status
// are not reset.
TEST(AddDirectToQueue, AVideoAlreadyQueuedInAnyStatusIsNotAddedAgain) {
  QueueEnv e;
  QueueItem done{.video_id = "Zz",
                 .video_url = "u",
                 .video_title = "Old",
                 .channel_id = "adhoc",
                 .channel_name = "Ad-hoc downloads",
                 .status = DownloadStatus::Completed,
                 .progress = "Completed"};
  ASSERT_TRUE(e.queue().add_item(done).ok());
  e.info("Zz", {{"id", "Zz"}, {"title", "New"}});
  EXPECT_TRUE(e.env.ok("add_direct_to_queue", {{"videoUrl", e.watch("Zz")}}).is_null());
  EXPECT_EQ(e.items(), std::vector{done});
  // The count covers the whole test, including the item put directly into the store.
  EXPECT_EQ(e.host().events().events_named("queue-updated").size(), 1u);
}

}  // namespace
}  // namespace vl::media_test
