// Following, listing and unfollowing channels and playlists.

#include <future>
#include <set>
#include <string>
#include <vector>

#include "src/stores/store.h"
#include "tests/commands/library_env.h"

namespace vl::library_test {
namespace {

using nlohmann::json;

const std::string kWeb = "https://www.youtube.com";

std::string channel_id(char fill) { return "UC" + std::string(22, fill); }
std::string channel_address(char fill) { return kWeb + "/channel/" + channel_id(fill); }
std::string uploads_listing_url(char fill) {
  return kWeb + "/playlist?list=UU" + std::string(22, fill);
}

// Serves a channel's uploads listing (titled `title`) and an empty livestream tab, through either
// yt-dlp stand-in, for the service at `web`.
template <class Fake>
void serve_channel(Fake& fake, char fill, const std::string& title, const std::string& web = kWeb) {
  json listing = {{"channel", title},
                  {"description", "about " + title},
                  {"thumbnails", json::array({{{"url", "https://img.example/" + title}}})},
                  {"entries", json::array({{{"id", "v1"}, {"title", "One"}, {"duration", 61}}})}};
  fake.on_url(web + "/playlist?list=UU" + std::string(22, fill), {.out = listing.dump()});
  fake.on_url(web + "/channel/" + channel_id(fill) + "/streams", {.out = R"({"entries":[]})"});
}

void serve_playlist(ShellYtDlp& fake, const std::string& id, const std::string& title, int count) {
  json entries = json::array();
  for (int i = 0; i < count; ++i)
    entries.push_back({{"id", "p" + std::to_string(i)}, {"title", "P"}});
  json listing = {{"title", title}, {"entries", entries}};
  fake.on_url(kWeb + "/playlist?list=" + id, {.out = listing.dump()});
}

bool folder_empty(const fs::path& p) { return !fs::exists(p) || fs::is_empty(p); }

TEST(LibraryChannels, AddReturnsTheLoadedChannelAndDuplicateAddTheStoredOne) {
  ShellEnv env;
  serve_channel(env.sh, 'a', "First");
  std::string url = channel_address('a');

  json added = env.ok("add_channel", {{"url", url}});
  EXPECT_EQ(added, (json{{"id", url},
                         {"title", "First"},
                         {"url", url},
                         {"description", "about First"},
                         {"image", "https://img.example/First"}}));
  std::string stored = read_file(env.data("channels.json"));
  EXPECT_EQ(stored, "[\n  {\n    \"id\": \"" + url +
                        "\",\n    \"title\": \"First\",\n    \"url\": \"" + url +
                        "\",\n    \"description\": \"about First\",\n    \"image\": "
                        "\"https://img.example/First\"\n  }\n]");
  // Following sends no progress and caches nothing.
  EXPECT_TRUE(env.host.events().events_named("video-load-progress").empty());
  EXPECT_TRUE(folder_empty(env.data("video_cache")));

  // The channel was renamed since: the followed record is kept and answered as it is.
  serve_channel(env.sh, 'a', "Renamed");
  json again = env.ok("add_channel", {{"url", url}});
  EXPECT_EQ(again, added);
  EXPECT_EQ(read_file(env.data("channels.json")), stored);
  EXPECT_EQ(env.ok("get_channels").size(), 1u);
}

// The video service on loopback, so that handle addresses resolve through their pages.
struct LoopbackEnv {
  fakes::HttpServer video;
  ShellEnv env{hosts_of(video)};

  static ServiceHosts hosts_of(const fakes::HttpServer& server) {
    ServiceHosts h = ServiceHosts::defaults();
    h.video_web = server.origin();
    h.video_domain = "127.0.0.1:" + std::to_string(server.port());
    return h;
  }
  // A handle page (the service answers any case of a handle) naming the channel of `fill`.
  void serve_handle_page(const std::string& path, char fill) {
    video.route(path, {200, {}, R"({"channelId":")" + channel_id(fill) + R"("})"});
  }
};

// People type a followed channel's address again in another form: the handle in another case,
// without "www." or from the mobile site, with a share link's "?si=", on a tab, or by handle
// where the channel id was followed. It is one channel: the follow answers the followed record
// and channels.json keeps its one entry.
TEST(LibraryChannels, AChannelFollowedUnderAnyOfItsAddressesIsNotFollowedAgain) {
  struct Case {
    std::string first;   // followed first
    std::string second;  // followed then
    bool same;           // the same channel
  };
  const std::string a = channel_id('a');
  auto cases = [&](const std::string& web, const std::string& domain) {
    return std::vector<Case>{
        {web + "/@LabBench", web + "/@labbench", true},
        {web + "/@LabBench", web + "/@labbench?si=Xy_1", true},
        {web + "/@LabBench", web + "/@LabBench/featured", true},
        {web + "/@labbench/streams", web + "/@LABBENCH", true},
        {web + "/channel/" + a, "http://m." + domain + "/channel/" + a + "?si=Xy_1", true},
        {"http://www." + domain + "/channel/" + a + "/streams", web + "/channel/" + a, true},
        {web + "/channel/" + a, web + "/@LabBench", true},
        {a, web + "/@labbench", true},
        // A handle that only begins the same is another channel.
        {web + "/@LabBench", web + "/@LabBench2", false},
    };
  };
  const size_t count = cases("", "").size();
  for (size_t i = 0; i < count; ++i) {
    LoopbackEnv e;
    const std::string web = e.video.origin();
    const Case c = cases(web, "127.0.0.1:" + std::to_string(e.video.port()))[i];
    SCOPED_TRACE(c.first + " then " + c.second);
    serve_channel(e.env.sh, 'a', "Lab Bench", web);
    serve_channel(e.env.sh, 'b', "Lab Bench 2", web);
    for (const char* path :
         {"/@LabBench", "/@labbench", "/@LABBENCH", "/@LabBench/featured", "/@labbench/streams"})
      e.serve_handle_page(path, 'a');
    e.serve_handle_page("/@LabBench2", 'b');

    json followed = e.env.ok("add_channel", {{"url", c.first}});
    std::string stored = read_file(e.env.data("channels.json"));
    json again = e.env.ok("add_channel", {{"url", c.second}});
    if (c.same) {
      EXPECT_EQ(again, followed);
      EXPECT_EQ(read_file(e.env.data("channels.json")), stored);
    } else {
      EXPECT_EQ(again["id"], c.second);
      EXPECT_EQ(again["title"], "Lab Bench 2");
      EXPECT_EQ(e.env.ok("get_channels").size(), 2u);
    }
  }
}

// A followed record whose id is the channel id itself is known by that id too.
TEST(LibraryChannels, AFollowedChannelIsKnownByAChannelIdStoredAsItsId) {
  LoopbackEnv e;
  const std::string web = e.video.origin();
  serve_channel(e.env.sh, 'a', "Lab Bench", web);
  const Channel followed{channel_id('a'), "Lab Bench", web + "/@LabBench", {}, {}};
  ASSERT_TRUE(e.env.host.app().state<ChannelStore>()->add(followed).ok());
  std::string stored = read_file(e.env.data("channels.json"));

  json again = e.env.ok("add_channel", {{"url", web + "/channel/" + channel_id('a')}});
  EXPECT_EQ(again["id"], channel_id('a'));
  EXPECT_EQ(again["url"], web + "/@LabBench");
  EXPECT_EQ(read_file(e.env.data("channels.json")), stored);
}

TEST(LibraryChannels, ListAndRemoveByTheExactId) {
  ShellEnv env;
  EXPECT_EQ(env.ok("get_channels"), json::array());
  EXPECT_EQ(env.ok("remove_channel", {{"id", "nothing"}}), nullptr);
  EXPECT_FALSE(fs::exists(env.data("channels.json")));  // neither call creates it

  for (char c : {'a', 'b', 'c'}) {
    serve_channel(env.sh, c, std::string(1, c));
    env.ok("add_channel", {{"url", channel_address(c)}});
  }
  std::string before = read_file(env.data("channels.json"));
  // Ids are compared byte for byte: another spelling of the address is not that channel.
  EXPECT_EQ(env.ok("remove_channel", {{"id", channel_address('b') + "/"}}), nullptr);
  EXPECT_EQ(read_file(env.data("channels.json")), before);

  EXPECT_EQ(env.ok("remove_channel", {{"id", channel_address('b')}}), nullptr);
  json left = env.ok("get_channels");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["id"], channel_address('a'));
  EXPECT_EQ(left[1]["id"], channel_address('c'));
}

TEST(LibraryChannels, BadInputWritesNothing) {
  ShellEnv env;
  EXPECT_EQ(env.err("add_channel", {{"url", "not a channel"}}),
            "Could not extract channel ID from URL: not a channel");
  // A listing that fails: yt-dlp's message, still nothing stored.
  env.sh.on_url(uploads_listing_url('a'), {.err = "ERROR: gone\n", .exit_code = 1});
  EXPECT_EQ(env.err("add_channel", {{"url", channel_address('a')}}),
            "Failed to fetch playlist: ERROR: gone\n");
  EXPECT_FALSE(fs::exists(env.data("channels.json")));
}

TEST(LibraryChannels, InvalidStoreFileFailsAfterTheLoadAndStaysUntouched) {
  ShellEnv env;
  serve_channel(env.sh, 'a', "First");
  const std::string damaged = "[{\"id\": \"x\"";
  write_file(env.data("channels.json"), damaged);

  std::string add_error = env.err("add_channel", {{"url", channel_address('a')}});
  EXPECT_EQ(env.runs_for(uploads_listing_url('a')), 1);  // the loader ran first
  std::string list_error = env.err("get_channels");
  EXPECT_NE(list_error.find(" at line 1 column"), std::string::npos) << list_error;
  EXPECT_EQ(add_error, list_error);
  EXPECT_EQ(env.err("remove_channel", {{"id", "x"}}), list_error);
  EXPECT_EQ(read_file(env.data("channels.json")), damaged);
}

TEST(LibraryChannels, ConcurrentAddsKeepEveryChannel) {
  Env env;
  const std::string fills = "abcdefgh";
  for (char c : fills) serve_channel(*env.fake, c, std::string(1, c));
  std::vector<std::future<InvokeAnswer>> calls;
  for (char c : fills)
    calls.push_back(env.host.call_async("add_channel", {{"url", channel_address(c)}}));
  for (auto& call : calls) {
    InvokeAnswer answer = env.host.wait(call, "add_channel");
    EXPECT_EQ(answer.kind, InvokeAnswer::Kind::Json) << harness::describe(answer);
  }
  std::set<std::string> ids;
  for (const json& c : env.ok("get_channels")) ids.insert(c["id"].get<std::string>());
  std::set<std::string> expected;
  for (char c : fills) expected.insert(channel_address(c));
  EXPECT_EQ(ids, expected);
}

TEST(LibraryPlaylists, AddAnswersTheCanonicalRecordAndDuplicateAddLeavesTheFile) {
  ShellEnv env;
  serve_playlist(env.sh, "PLx1", "Mix", 3);
  json added = env.ok("add_playlist", {{"url", kWeb + "/watch?v=abc&list=PLx1&index=2"}});
  EXPECT_EQ(added, (json{{"id", "PLx1"},
                         {"title", "Mix"},
                         {"url", kWeb + "/playlist?list=PLx1"},
                         {"description", nullptr},
                         {"thumbnail", nullptr},
                         {"video_count", 3}}));
  EXPECT_TRUE(folder_empty(env.data("video_cache")));
  std::string stored = read_file(env.data("playlists.json"));

  // Another address of the same playlist, now longer: fresh count answered, record kept.
  serve_playlist(env.sh, "PLx1", "Mix", 5);
  json again = env.ok("add_playlist", {{"url", kWeb + "/playlist?list=PLx1"}});
  EXPECT_EQ(again["video_count"], 5);
  EXPECT_EQ(read_file(env.data("playlists.json")), stored);

  json listed = env.ok("get_playlists");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["video_count"], 3);
  EXPECT_EQ(env.ok("remove_playlist", {{"id", "PLx1"}}), nullptr);
  EXPECT_EQ(read_file(env.data("playlists.json")), "[]");
}

TEST(LibraryPlaylists, FailuresWriteNothing) {
  ShellEnv env;
  EXPECT_EQ(env.ok("get_playlists"), json::array());
  EXPECT_EQ(env.ok("remove_playlist", {{"id", "PLnone"}}), nullptr);
  EXPECT_EQ(env.err("add_playlist", {{"url", "https://example.com/no-list"}}),
            "Could not extract playlist ID from URL: https://example.com/no-list");
  EXPECT_FALSE(fs::exists(env.data("playlists.json")));

  serve_playlist(env.sh, "PLx1", "Mix", 1);
  write_file(env.data("playlists.json"), "");
  std::string error = env.err("add_playlist", {{"url", kWeb + "/playlist?list=PLx1"}});
  EXPECT_EQ(error, "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(env.runs_for(kWeb + "/playlist?list=PLx1"), 1);
  EXPECT_EQ(env.err("get_playlists"), error);
  EXPECT_EQ(read_file(env.data("playlists.json")), "");
}

}  // namespace
}  // namespace vl::library_test
