// Page browsing: the yt-dlp target of what the browser sends, the one retry of a failed
// listing, and the channel address of a video.

#include <string>
#include <vector>

#include "src/stores/store.h"
#include "tests/commands/library_env.h"

namespace vl::library_test {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

// The stand-in's runs other than the "--version" queries of the install check.
std::vector<Args> listing_runs(const ShellYtDlp& fake) {
  std::vector<Args> out;
  // Only a run whose sole argument is "--version" is left out; the flag among other arguments
  // would still count as a listing.
  for (auto& args : fake.calls())
    if (args != Args{"--version"}) out.push_back(args);
  return out;
}

TEST(LibraryBrowse, TargetMapping) {
  struct Case {
    std::string input;
    std::string target;
  };
  const std::string popular = "ytsearch10:popular";
  const std::vector<Case> cases = {
      {"ytsearch10:popular", popular},
      {"ytsearch20:cats", "ytsearch20:cats"},
      {"ytsearch5:", "ytsearch5:"},
      {"ytsearch:", popular},
      {"ytsearch100:", popular},
      {"https://www.youtube.com/", popular},
      {"https://www.youtube.com", popular},
      {"https://youtube.com", popular},
      {"https://youtube.com/", "https://youtube.com/"},
      {"http://www.youtube.com", "http://www.youtube.com"},
      {"https://www.youtube.com/results?search_query=one+two%20three&sp=EgIQAQ",
       "ytsearch10:one two three"},
      {"https://www.youtube.com/results?search_query=a%2Bb", "ytsearch10:a%2Bb"},
      {"https://www.youtube.com/results?search_query=&sp=1", "ytsearch10:"},
      {"https://www.youtube.com/results?search_query=", "ytsearch10:"},
      {"https://youtu.be/abc123", "https://youtu.be/abc123"},
      {"https://www.youtube.com/@someone/videos", "https://www.youtube.com/@someone/videos"},
      {"cute cats", "ytsearch10:cute cats"},
      {"", "ytsearch10:"},
      {"YTSEARCH10:x", "ytsearch10:YTSEARCH10:x"},
      // Passed whole, after "--", so it can never be read as an option.
      {"--exec=touch youtube.com", "--exec=touch youtube.com"},
  };
  ShellEnv env;
  // An empty listing with a successful exit makes the command answer an empty array and gives it
  // no cause for a retry, so one run per input is expected.
  env.sh.on_default({.out = R"({"entries":[]})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The environment is shared by all cases, so earlier runs are dropped before each one.
    env.sh.clear_calls();
    EXPECT_EQ(env.ok("extract_videos_from_page", {{"url", c.input}}), json::array());
    auto runs = listing_runs(env.sh);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (Args{"-J", "--flat-playlist", "--no-warnings", "--socket-timeout", "30",
                             "--", c.target}));
  }
}

// The home address, the service's own addresses and the handle address come from the configured
// service, not from fixed texts.
TEST(LibraryBrowse, AddressesFollowTheConfiguredService) {
  // Only the three addresses of the video service are replaced; the other hosts keep their
  // defaults.
  ServiceHosts hosts = ServiceHosts::defaults();
  hosts.video_web = "https://www.vids.test";
  hosts.video_domain = "vids.test";
  hosts.video_short_link_domain = "vd.test";
  ShellEnv env(hosts);
  env.sh.on_default({.out = R"({"entries":[]})"});
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"https://www.vids.test/", "ytsearch10:popular"},
      {"https://www.vids.test", "ytsearch10:popular"},
      {"https://vids.test", "ytsearch10:popular"},
      {"https://vd.test/abc", "https://vd.test/abc"},
      {"https://www.youtube.com", "ytsearch10:https://www.youtube.com"},
  };
  for (const auto& [input, target] : targets) {
    SCOPED_TRACE(input);
    env.sh.clear_calls();
    env.ok("extract_videos_from_page", {{"url", input}});
    auto runs = listing_runs(env.sh);
    ASSERT_EQ(runs.size(), 1u);
    // The target is the last argument, after "--".
    EXPECT_EQ(runs[0].back(), target);
  }
  // The record has no channel_url, so the answer must be composed from the handle, and its front
  // part can only come from `video_web`.
  env.sh.on_default({.out = R"({"uploader_id":"@someone"})"});
  EXPECT_EQ(env.ok("get_channel_url_from_video", {{"videoUrl", "https://vd.test/abc"}}),
            "https://www.vids.test/@someone/videos");
}

TEST(LibraryBrowse, OneImmediateRetry) {
  const std::string listing = R"({"entries":[{"id":"a","title":"A","url":"https://v/a"}]})";
  struct Case {
    const char* name;
    int code1;
    std::string out1, err1;
    int code2;
    std::string out2, err2;
    int runs;
    std::string error;  // empty: success with the listing's one video
  };
  // The error text is the first run's standard error, then ". ", then its standard output. "E1\n"
  // and "O1\n" therefore give "E1\n. O1\n", and an empty output leaves the blank at the end. The
  // byte \xff comes out as the three bytes of U+FFFD.
  const std::vector<Case> cases = {
      {"second run succeeds", 1, "O1", "E1\n", 0, listing, "", 2, ""},
      {"both fail: the first run's texts, untrimmed", 1, "O1\n", "E1\n", 2, "O2", "E2", 2,
       "Failed to extract videos: E1\n. O1\n"},
      {"first run printed nothing", 1, "", "E1", 1, "", "", 2, "Failed to extract videos: E1. "},
      {"invalid bytes are replaced", 1, "", "bad \xff byte", 1, "", "", 2,
       "Failed to extract videos: bad \xef\xbf\xbd byte. "},
      {"exit 0 is never retried", 0, "", "", 0, listing, "", 1, "Failed to parse JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case, so that the numbering of runs and the scripted answers
    // start afresh.
    ShellEnv env;
    env.sh.on_run(1, {.out = c.out1, .err = c.err1, .exit_code = c.code1});
    // The second answer is scripted even where one run is expected. In the exit 0 case it is a
    // good listing, so a wrong retry would turn the expected error into a success.
    env.sh.on_run(2, {.out = c.out2, .err = c.err2, .exit_code = c.code2});
    auto answer = env.host.call("extract_videos_from_page", {{"url", "anything"}});
    if (c.error.empty()) {
      ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << harness::describe(answer);
      EXPECT_EQ(json::parse(answer.body)[0]["link"], "https://v/a");
    } else {
      ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Error) << harness::describe(answer);
      // An expected text ending in ": " is only a beginning: the parser's own wording follows and
      // is not fixed here, but it must not be empty. Texts ending in ". " are compared in full.
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(answer.body.starts_with(c.error) && answer.body.size() > c.error.size())
            << answer.body;
      } else {
        EXPECT_EQ(answer.body, c.error);
      }
    }
    // Checked for successes and errors alike, since the answer alone does not show how often
    // yt-dlp ran.
    EXPECT_EQ(env.sh.listings(), c.runs);
  }
}

TEST(LibraryBrowse, ChannelAddressOfAVideo) {
  struct Case {
    std::string info;
    std::string result;  // the answer, or the error when `fails`
    bool fails = false;
  };
  // The fields are tried in the order channel_url, uploader_id, channel_id, and the first that is
  // a string wins. An empty channel_url is still a string and is answered as it is, whereas null
  // or a number moves on to the next field. A handle gets its "@" only when it lacks one. A record
  // inside an array is not looked at.
  const std::vector<Case> cases = {
      {R"({"channel_url":"https://www.youtube.com/channel/UCz","uploader_id":"u"})",
       "https://www.youtube.com/channel/UCz"},
      {R"({"channel_url":"","channel_id":"UCz"})", ""},
      {R"({"channel_url":null,"uploader_id":"someone","channel_id":"UCz"})",
       "https://www.youtube.com/@someone/videos"},
      {R"({"uploader_id":"@someone"})", "https://www.youtube.com/@someone/videos"},
      {R"({"uploader_id":5,"channel_id":"UCz"})", "https://www.youtube.com/channel/UCz"},
      {R"({"title":"no channel"})", "Could not extract channel URL from video", true},
      {R"([{"channel_url":"x"}])", "Could not extract channel URL from video", true},
  };
  ShellEnv env;
  const std::string video = "https://www.youtube.com/watch?v=abc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    env.sh.clear_calls();
    // Replaces the answer scripted for the same address by the case before.
    env.sh.on_url(video, {.out = c.info});
    auto answer = env.host.call("get_channel_url_from_video", {{"videoUrl", video}});
    if (c.fails) {
      EXPECT_EQ(harness::describe(answer), harness::describe(InvokeAnswer::error(c.result)));
    } else {
      // Comparing the described answers checks kind and body together, so an error with the right
      // text would not pass as a success.
      EXPECT_EQ(harness::describe(answer),
                harness::describe(InvokeAnswer::json(json(c.result).dump())));
    }
    auto runs = listing_runs(env.sh);
    ASSERT_EQ(runs.size(), 1u);
    // A single video is asked for with "--no-playlist", where page browsing uses
    // "--flat-playlist".
    EXPECT_EQ(runs[0], (Args{"-J", "--no-playlist", "--no-warnings", "--socket-timeout", "30", "--",
                             video}));
  }

  // A followed channel is answered under the address it is followed by, whichever of its
  // addresses the record gives; other channels keep the record's.
  ASSERT_TRUE(env.host.app()
                  .state<ChannelStore>()
                  ->add({"f", "Someone", "https://www.youtube.com/@someone", {}, {}})
                  .ok());
  // The stored channel has the id "f", and the answer is its url, not that id. In the first record
  // the channel_url does not match the followed address but the handle does, which is enough. In
  // the last one neither matches, so the record's own channel_url stands.
  const std::vector<std::pair<std::string, std::string>> followed = {
      {R"({"channel_url":"https://www.youtube.com/channel/UCz","uploader_id":"@someone"})",
       "https://www.youtube.com/@someone"},
      {R"({"uploader_id":"someone"})", "https://www.youtube.com/@someone"},
      {R"({"channel_url":"https://www.youtube.com/@someone/videos"})",
       "https://www.youtube.com/@someone"},
      {R"({"channel_url":"https://www.youtube.com/channel/UCz","uploader_id":"@other"})",
       "https://www.youtube.com/channel/UCz"},
  };
  for (const auto& [info, answer] : followed) {
    SCOPED_TRACE(info);
    env.sh.on_url(video, {.out = info});
    EXPECT_EQ(env.ok("get_channel_url_from_video", {{"videoUrl", video}}), json(answer));
  }

  // A failed query is not retried; its standard error is the text.
  env.sh.clear_calls();
  // The output is valid JSON on purpose: the exit code alone makes this a failure.
  env.sh.on_url(video, {.out = "{}", .err = "ERROR: private video\n", .exit_code = 1});
  EXPECT_EQ(env.err("get_channel_url_from_video", {{"videoUrl", video}}),
            "Failed to get video info: ERROR: private video\n");
  EXPECT_EQ(listing_runs(env.sh).size(), 1u);
  // No failing exit code is scripted this time, so the empty output gets as far as the JSON
  // parser.
  env.sh.on_url(video, {.out = ""});
  EXPECT_TRUE(env.err("get_channel_url_from_video", {{"videoUrl", video}})
                  .starts_with("Failed to parse JSON: "));
}

// The address a channel was followed by, in whichever form it was typed, is the answer for a
// video of that channel: the page then follows nothing a second time.
TEST(LibraryBrowse, AFollowedChannelIsAnsweredWhateverFormItWasTypedIn) {
  // A channel id here is "UC" followed by 22 characters, 24 in all.
  const std::string id = "UC" + std::string(22, 'L');
  const std::string record = R"({"channel_url":"https://www.youtube.com/channel/)" + id +
                             R"(","uploader_id":"@LabBench","channel_id":")" + id + R"("})";
  // Without a channel id in the record, a followed channel can be recognised by its handle only.
  const std::string handle_only = R"({"channel_url":null,"uploader_id":"LabBench"})";
  struct Case {
    std::string followed;
    std::string info;
    std::string answer;  // empty: the followed address
  };
  // Handles match whatever their case, and the host form, a tab such as "/featured" and a "?si="
  // query make no difference. The whole handle has to match, though: "@labbench2" is not
  // "LabBench", so those two cases fall back to what the record gives, its channel_url or the
  // address composed from the handle.
  const std::vector<Case> cases = {
      {"https://www.youtube.com/@labbench", record, ""},
      {"https://youtube.com/@LabBench", record, ""},
      {"https://m.youtube.com/@labbench/featured", record, ""},
      {"https://www.youtube.com/@LabBench?si=Xy_1", record, ""},
      {"https://youtube.com/channel/" + id + "/streams", record, ""},
      {"https://m.youtube.com/channel/" + id + "?si=Xy_1", record, ""},
      {"https://m.youtube.com/@LABBENCH", handle_only, ""},
      // A handle that only begins the same is another channel.
      {"https://www.youtube.com/@labbench2", record, "https://www.youtube.com/channel/" + id},
      {"https://www.youtube.com/@labbench2", handle_only,
       "https://www.youtube.com/@LabBench/videos"},
  };
  ShellEnv env;
  const ChannelStore& store = *env.host.app().state<ChannelStore>();
  const std::string video = "https://www.youtube.com/watch?v=abc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.followed + " " + c.info);
    // Stored directly instead of through add_channel, so that no channel listing has to be served.
    // The typed address is both id and url, which lets remove() below find it again.
    ASSERT_TRUE(store.add({c.followed, "Lab Bench", c.followed, {}, {}}).ok());
    env.sh.on_url(video, {.out = c.info});
    json answer = env.ok("get_channel_url_from_video", {{"videoUrl", video}});
    EXPECT_EQ(answer, c.answer.empty() ? c.followed : c.answer);
    // Each case must see only its own followed channel; one left behind could match the next
    // record.
    ASSERT_TRUE(store.remove(c.followed).ok());
  }
}

// A channel list that cannot be read follows nothing: the record's own address is the answer.
TEST(LibraryBrowse, AnUnreadableChannelListLeavesTheRecordsAddress) {
  ShellEnv env;
  // JSON that breaks off in the middle, so reading the list fails.
  write_file(env.data("channels.json"), "[{\"id\":");
  const std::string video = "https://www.youtube.com/watch?v=abc";
  env.sh.on_url(video, {.out = R"({"channel_url":"https://www.youtube.com/channel/UCz"})"});
  EXPECT_EQ(env.ok("get_channel_url_from_video", {{"videoUrl", video}}),
            json("https://www.youtube.com/channel/UCz"));
  // The damaged file is neither repaired nor replaced by an empty list.
  EXPECT_EQ(read_file(env.data("channels.json")), "[{\"id\":");
}

TEST(LibraryBrowse, HostileNestingIsRefused) {
  ShellEnv env;
  // The brackets are balanced, so the text is well-formed JSON and only its depth can be the
  // reason for refusing it. A parser that recursed for each bracket without a limit could run out
  // of stack.
  env.sh.on_default({.out = std::string(200000, '[') + std::string(200000, ']')});
  // Each bracket takes one column, so column 128 is the 128th opening bracket: parsing stops there
  // and does not read the rest.
  const std::string why = "Failed to parse JSON: recursion limit exceeded at line 1 column 128";
  EXPECT_EQ(env.err("extract_videos_from_page", {{"url", "cats"}}), why);
  EXPECT_EQ(env.err("get_channel_url_from_video", {{"videoUrl", "https://youtu.be/x"}}), why);
}

TEST(LibraryBrowse, YtDlpThatCannotStartIsTheError) {
  ShellEnv env;
  // Answers the install check's "--version", then can no longer be started.
  const std::string script = "#!/bin/sh\nchmod a-x \"$0\"\necho 2024.03.10\n";
  for (const auto& [command, key] : {std::pair{"extract_videos_from_page", "url"},
                                     std::pair{"get_channel_url_from_video", "videoUrl"}}) {
    SCOPED_TRACE(command);
    write_file(env.ytdlp->ytdlp_path(), script);
    // Needed on each pass, because the run for the previous command left the file without its
    // execute permission.
    fs::permissions(env.ytdlp->ytdlp_path(), fs::perms::owner_all);
    // The text carries the system's reason for the failed start and not the prefix of a failed
    // listing or query.
    EXPECT_EQ(env.err(command, {{key, "https://youtu.be/x"}}),
              "Failed to execute yt-dlp: Permission denied");
  }
}

TEST(LibraryBrowse, InstallFailureIsTheError) {
  Env env(false);  // no yt-dlp, and the release site answers 404
  // The install error is answered as it is by both commands; neither puts its own "Failed to
  // extract videos" or "Failed to get video info" in front.
  EXPECT_EQ(env.err("extract_videos_from_page", {{"url", "cats"}}),
            "Failed to download yt-dlp: 404 Not Found");
  EXPECT_EQ(env.err("get_channel_url_from_video", {{"videoUrl", "https://youtu.be/x"}}),
            "Failed to download yt-dlp: 404 Not Found");
}

}  // namespace
}  // namespace vl::library_test
