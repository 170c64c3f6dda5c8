// The channel loader and page resolution against the fake yt-dlp and a loopback page server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "src/loaders/rss_handler.h"
#include "tests/fakes/silent_server.h"
#include "tests/loaders/loader_env.h"

namespace vl {
namespace {

using testing::fixture;
using testing::kFixtureChannel;
using testing::kFixtureUploads;
using testing::LoaderEnv;

// One "id:kind" string per video, so that a single comparison covers order, ids and kinds. A video
// without a kind gives "id:none".
std::vector<std::string> ids_and_kinds(const std::vector<Video>& videos) {
  std::vector<std::string> out;
  for (const auto& v : videos)
    out.push_back(v.id + ":" + (v.video_kind ? std::string(v.video_kind->name()) : "none"));
  return out;
}

// Builds an expected payload in which n serves as both current and total and the video title is
// null.
std::string progress(const char* phase, const char* message, int n = 0) {
  return VideoLoadProgress{phase, message, static_cast<std::uint64_t>(n),
                           static_cast<std::uint64_t>(n), std::nullopt}
      .to_json();
}

TEST(LoadChannelVideos, FullLoadSendsFourEventsAndMergesLivestreams) {
  LoaderEnv env;
  env.serve_fixture_channel();
  // The input is a bare channel id, and the channel's id and url both repeat the input as given.
  const std::string input = kFixtureChannel;

  auto r = load_channel_videos(input, env.app(), *env.ytdlp);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& [channel, videos] = *r;

  EXPECT_EQ(channel.id, input);
  EXPECT_EQ(channel.url, input);
  EXPECT_EQ(channel.title, "Lab Bench");
  EXPECT_EQ(channel.description, "");  // an empty description is kept
  EXPECT_EQ(channel.image, "https://yt3.googleusercontent.com/a1=s0");

  // The upload that is also a past livestream appears once, as a livestream, after the uploads.
  EXPECT_EQ(ids_and_kinds(videos),
            (std::vector<std::string>{"Aa1Bb2Cc3Dd:upload", "Ii7Jj8Kk9Ll:upload",
                                      "Ee4Ff5Gg6Hh:livestream", "Mm0Nn1Oo2Pp:livestream"}));
  EXPECT_EQ(videos[0].title, "Soldering a \"tiny\" board");
  EXPECT_EQ(videos[0].duration, 613u);
  EXPECT_EQ(videos[0].link, "https://www.youtube.com/watch?v=Aa1Bb2Cc3Dd");
  EXPECT_EQ(videos[2].thumbnail, "https://i.ytimg.com/vi/Ee4Ff5Gg6Hh/hqdefault_live.jpg");
  // An unknown duration stays empty rather than becoming 0.
  EXPECT_EQ(videos[1].duration, std::nullopt);

  auto events = env.sink->events();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(e.name, "video-load-progress");
  EXPECT_EQ(events[0].payload, progress("Preparing", "Checking video tools."));
  EXPECT_EQ(events[1].payload, progress("Loading uploads", "Fetching uploaded videos."));
  EXPECT_EQ(events[2].payload, progress("Loading livestreams", "Fetching past livestreams."));
  // The count is that of the merged list: two uploads and two livestreams make 4, the shared video
  // counted once.
  EXPECT_EQ(events[3].payload, progress("Finishing", "Preparing video list.", 4));
  // The helper uses the same to_json as the loader, so a changed key or key order would pass the
  // checks above. The literal text fixes the format itself.
  EXPECT_EQ(events[3].payload,
            R"({"phase":"Finishing","message":"Preparing video list.","current":4,"total":4,)"
            R"("video_title":null})");

  // Two flat listings, each with the end-of-options marker before the address; no page fetched.
  std::vector<std::vector<std::string>> listings;
  // Leaves out version checks and calls with a single argument, so that the listings alone are
  // counted.
  for (const auto& call : env.fake.calls())
    if (call.size() > 1 && call[0] != "--version") listings.push_back(call);
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].back(), env.uploads_url());
  // The marker stands right before the address, so that an address starting with a dash could not
  // be read as an option.
  EXPECT_EQ(listings[0][listings[0].size() - 2], "--");
  EXPECT_EQ(listings[1].back(), env.tab_url(kFixtureChannel, "streams"));
  // The listing gave both title and image, so the channel page was not needed.
  EXPECT_TRUE(env.server.requests().empty());

  // Without a handle: the same result and no events.
  env.sink->clear();
  // The sink is cleared first, so the final check sees only what this second load sends.
  auto quiet = load_channel_videos(input, std::nullopt, *env.ytdlp);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->first, channel);
  EXPECT_EQ(quiet->second, videos);
  EXPECT_TRUE(env.sink->events().empty());
}

TEST(LoadChannelVideos, HandleAddressResolvesThroughItsPage) {
  LoaderEnv env;
  env.serve_fixture_channel();
  // The page lists a browseId and an externalId before the channelId; the pattern order decides.
  env.server.route(
      "/@labbench/videos",
      {200, {{"Content-Type", "text/html; charset=utf-8"}}, fixture("handle_page.html")});
  const std::string input = env.server.url("/@labbench/videos");

  // Receives the channel id found on the page. The channel itself keeps the address that was typed
  // as its id and url.
  std::string resolved;
  auto r = load_channel_videos(input, std::nullopt, *env.ytdlp, &resolved);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->first.id, input);
  EXPECT_EQ(r->first.url, input);
  EXPECT_EQ(r->second.size(), 4u);
  EXPECT_EQ(resolved, kFixtureChannel);

  auto page = env.server.requests_to("/@labbench/videos");
  ASSERT_EQ(page.size(), 1u);
  // The first check ties the header to the constant; the second ties it to the exact text, so that
  // changing the constant is noticed too.
  EXPECT_EQ(page[0].header("User-Agent"), std::string(kPageUserAgent));
  EXPECT_EQ(page[0].header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/120.0.0.0 Safari/537.36");
  // No header of our own beyond the User-Agent: no Accept, no Cookie.
  std::vector<std::string> names;
  for (const auto& [name, value] : page[0].headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));
}

TEST(LoadChannelVideos, UserAddressIsResolvedLikeACustomName) {
  LoaderEnv env;
  env.serve_fixture_channel();
  // The page carries an externalId and no other key, so the load succeeds only if the page is
  // fetched and that key is accepted.
  env.server.route("/user/oldname", {200, {}, R"({"externalId":")" + kFixtureChannel + R"("})"});
  auto r = load_channel_videos(env.server.url("/user/oldname"), std::nullopt, *env.ytdlp);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(env.server.requests_to("/user/oldname").size(), 1u);
}

TEST(ResolveChannelPageId, PatternOrderStatusAndRedirects) {
  LoaderEnv env;
  // Two different ids, so that the result tells which key or which page it came from.
  const std::string a = "UCaaaaaaaaaaaaaaaaaaaaaa", b = "UCbbbbbbbbbbbbbbbbbbbbbb";
  // The browseId comes first in the text, yet b is expected: the patterns are tried in their own
  // order over the whole page, and externalId ranks before browseId.
  env.server.route("/ext", {200, {}, R"("browseId":")" + a + R"(" "externalId":")" + b + "\""});
  env.server.route("/browse", {200, {}, R"(x "browseId":")" + a + R"(" y)"});
  // An id of the wrong length does not match and counts as no id at all.
  env.server.route("/short", {200, {}, R"("channelId":"UCtooshort")"});
  env.server.route("/none", {200, {}, "<html></html>"});
  // The body holds a well-formed id, but the expected result is the status error: a failed status
  // is reported without using the body.
  env.server.route("/gone", {410, {}, R"("channelId":")" + a + "\""});
  env.server.route("/target", {200, {}, R"("channelId":")" + b + "\""});
  // Builds the chain /r1 to /r2 and so on up to /r6, which leads to /target. Starting at /r1 takes
  // six redirects, starting at /r2 takes five.
  for (int i = 1; i <= 6; ++i) {
    std::string next = i == 6 ? "/target" : "/r" + std::to_string(i + 1);
    env.server.redirect("/r" + std::to_string(i), next);
  }

  struct Case {
    std::string address;
    std::string id;     // expected id, or
    std::string error;  // expected error text (empty: any client error)
  };
  // The ftp address and the one with a port but no scheme both point at /ext, which is served. A
  // client that quietly used http would find an id there and fail the case.
  const Case cases[] = {
      {env.server.url("/ext"), b, ""},
      {env.server.url("/browse"), a, ""},
      {env.server.url("/short"), "", "Could not find channel ID in page HTML"},
      {env.server.url("/none"), "", "Could not find channel ID in page HTML"},
      {env.server.url("/missing"), "", "Failed to fetch URL: 404 Not Found"},
      {env.server.url("/gone"), "", "Failed to fetch URL: 410 Gone"},
      {env.server.url("/r2"), b, ""},   // five redirects
      {env.server.url("/r1"), "", ""},  // six redirects fail
      {"ftp://127.0.0.1:" + std::to_string(env.server.port()) + "/ext", "", ""},
      {"127.0.0.1/@handle", "", ""},                                        // no scheme
      {"127.0.0.1:" + std::to_string(env.server.port()) + "/ext", "", ""},  // never as http
  };
  for (const auto& c : cases) {
    auto r = resolve_channel_page_id(c.address);
    // A non-empty id marks a case that must succeed; otherwise the call must fail, with the exact
    // text if one is given.
    if (!c.id.empty()) {
      ASSERT_TRUE(r.ok()) << c.address << ": " << r.error().message();
      EXPECT_EQ(*r, c.id) << c.address;
    } else {
      ASSERT_FALSE(r.ok()) << c.address;
      if (!c.error.empty()) {
        EXPECT_EQ(r.error().message(), c.error) << c.address;
      }
      EXPECT_FALSE(r.error().message().empty());
    }
  }
  // Starting at /r1, the client stops before it asks for /target, so the single request comes from
  // /r2.
  EXPECT_TRUE(env.server.requests_to("/target").size() == 1u);  // only the five-redirect chain
}

// Title and image from the listing, the channel page, then the avatar address.
TEST(ChannelFromListing, ChannelPageFallback) {
  // page_fetches tells whether the fallback ran at all, which the title and image alone could not
  // show.
  struct Case {
    const char* name;
    std::string listing;
    std::optional<int> page_status;  // none: the page is not served (404)
    std::string page_body;
    std::string title;
    std::optional<std::string> description;
    std::string image;  // "AVATAR" for the avatar address
    std::size_t page_fetches;
  };
  // The title has outer spaces and a " - YouTube" suffix; both are removed, leaving "Page Name".
  // The image address keeps its "&amp;" as written.
  const std::string og_both =
      R"(<meta property="og:title" content="  Page Name - YouTube "><meta property="og:image" content="https://img.test/a.jpg?x=1&amp;y=2">)";
  // A channel that is a string wins even when empty, while null moves on to the uploader. A
  // description that is not a string, such as 7, counts as absent. The last thumbnail is taken,
  // even if its address is "". The page is asked for when the title or the image is still missing,
  // and once even if both are, as in the last case. It fills only what is missing: "page title
  // only" keeps the listing's image "t".
  const Case cases[] = {
      {"title and image in the listing", R"({"channel":"C","thumbnails":[{"url":"t"}]})", 200,
       og_both, "C", std::nullopt, "t", 0},
      {"empty channel is a title",
       R"({"channel":"","uploader":"U","description":"","thumbnails":[{"url":"t"}]})", 200, og_both,
       "", "", "t", 0},
      {"empty channel, page for the image only", R"({"channel":"","description":7})", 200, og_both,
       "", std::nullopt, "https://img.test/a.jpg?x=1&amp;y=2", 1},
      {"uploader when no channel", R"({"channel":null,"uploader":"U","thumbnails":[{"url":"t"}]})",
       200, og_both, "U", std::nullopt, "t", 0},
      {"page title only", R"({"description":"D","thumbnails":[{"url":"t"}]})", 200, og_both,
       "Page Name", "D", "t", 1},
      {"page title nothing but the suffix", R"({"thumbnails":[{"url":"t"}]})", 200,
       R"(<meta property="og:title" content=" - YouTube">)", "Unknown Channel", std::nullopt, "t",
       1},
      {"a channel named Unknown Channel is looked up",
       R"({"channel":"Unknown Channel","thumbnails":[{"url":"t"}]})", 200, og_both, "Page Name",
       std::nullopt, "t", 1},
      {"page image, entities kept", R"({"channel":"C"})", 200, og_both, "C", std::nullopt,
       "https://img.test/a.jpg?x=1&amp;y=2", 1},
      {"empty last thumbnail is kept", R"({"channel":"C","thumbnails":[{"url":"a"},{"url":""}]})",
       200, og_both, "C", std::nullopt, "", 0},
      {"thumbnails not an array", R"({"channel":"C","thumbnails":{"url":"t"}})", 200, og_both, "C",
       std::nullopt, "https://img.test/a.jpg?x=1&amp;y=2", 1},
      {"page without og tags", R"({"channel":"C","thumbnails":[]})", 200, "<html></html>", "C",
       std::nullopt, "AVATAR", 1},
      {"page answers 404", R"({"channel":"C"})", std::nullopt, "", "C", std::nullopt, "AVATAR", 1},
      {"page answers 500", R"({"uploader":"U"})", 500, og_both, "U", std::nullopt, "AVATAR", 1},
      {"nothing anywhere", "{}", 404, og_both, "Unknown Channel", std::nullopt, "AVATAR", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that the request count starts at zero.
    fakes::HttpServer server;
    ServiceHosts hosts;
    hosts.video_web = server.origin();
    // The avatar address is checked as text here. The .test ending is reserved for testing, so it
    // names no real host.
    hosts.video_avatars = "https://avatars.test";
    const std::string page_path = "/channel/" + kFixtureChannel;
    if (c.page_status) server.route(page_path, {*c.page_status, {}, c.page_body});

    const std::string input = "https://web.test/@handle";
    // The input and the resolved id are passed separately: the input becomes the channel's id and
    // url, while the page and avatar addresses are built from the id.
    Channel ch =
        channel_from_listing(input, kFixtureChannel, nlohmann::json::parse(c.listing), hosts);
    EXPECT_EQ(ch.id, input);
    EXPECT_EQ(ch.url, input);
    EXPECT_EQ(ch.title, c.title);
    EXPECT_EQ(ch.description, c.description);
    EXPECT_EQ(ch.image,
              c.image == "AVATAR" ? "https://avatars.test/ytc/" + kFixtureChannel : c.image);
    auto fetches = server.requests_to(page_path);
    EXPECT_EQ(fetches.size(), c.page_fetches);
    for (const auto& f : fetches) EXPECT_EQ(f.header("User-Agent"), std::string(kPageUserAgent));
  }
}

// The fallback's page client follows five redirects, like the handle page's, and no sixth.
TEST(ChannelFromListing, PageClientRedirectLimit) {
  fakes::HttpServer server;
  ServiceHosts hosts;
  hosts.video_web = server.origin();
  hosts.video_avatars = "https://avatars.test";
  server.route("/target", {200, {}, R"(<meta property="og:image" content="https://img.test/a">)"});
  for (int hops : {5, 6}) {
    SCOPED_TRACE(hops);
    // The last character is the hop count, so the two rounds have different ids, paths and
    // redirect chains on the one server.
    const std::string id = "UC" + std::string(21, 'a') + std::to_string(hops);
    const std::string prefix = "/hop" + std::to_string(hops) + "-";
    // This is the first redirect, and the loop adds hops - 1 more. For 5: the channel page to -1,
    // -1 to -2, -2 to -3, -3 to -4, and -4 to /target.
    server.redirect("/channel/" + id, prefix + "1");
    for (int i = 1; i < hops; ++i) {
      std::string next = i + 1 == hops ? "/target" : prefix + std::to_string(i + 1);
      server.redirect(prefix + std::to_string(i), next);
    }
    // The listing has a title but no thumbnails, so the image must come from the page.
    Channel ch = channel_from_listing(id, id, nlohmann::json::parse(R"({"channel":"C"})"), hosts);
    // With the sixth redirect the page counts as unavailable, and the image falls back to the
    // avatar address instead of the call failing.
    EXPECT_EQ(ch.image, hops == 5 ? "https://img.test/a" : "https://avatars.test/ytc/" + id);
  }
}

TEST(LoadChannelVideos, EmptyListingFallsBackToThePageAndTheAvatar) {
  LoaderEnv env;
  // An empty entries array is a valid listing with no videos; a listing without the key is an
  // error, as ListingWithoutEntriesQuotesItPretty shows.
  env.fake.on_url(env.uploads_url(), {.out = R"({"entries":[]})"});
  env.fake.on_url(env.tab_url(kFixtureChannel, "streams"), {.out = R"({"entries":[]})"});
  const std::string page_path = "/channel/" + kFixtureChannel;
  env.server.route(page_path, {200, {}, "<html></html>"});

  auto r = load_channel_videos(kFixtureChannel, env.app(), *env.ytdlp);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->first.title, "Unknown Channel");
  EXPECT_EQ(r->first.image, "https://avatars.test/ytc/" + kFixtureChannel);
  EXPECT_TRUE(r->second.empty());
  // One fetch serves both the missing title and the missing image.
  EXPECT_EQ(env.server.requests_to(page_path).size(), 1u);
  auto events = env.sink->events();
  ASSERT_EQ(events.size(), 4u);
  // The last event is sent for an empty list too, with 0 of 0.
  EXPECT_EQ(events.back().payload, progress("Finishing", "Preparing video list.", 0));
}

TEST(LoadChannelVideos, FailingStreamsTabKeepsUploadsAndWritesOneLine) {
  LoaderEnv env;
  env.fake.on_url(env.uploads_url(), {.out = fixture("uploads.json")});
  env.fake.on_url(
      env.tab_url(kFixtureChannel, "streams"),
      {.err = "ERROR: [youtube:tab] This channel does not have a streams tab", .exit_code = 1});
  log::Capture capture;
  auto r = load_channel_videos(kFixtureChannel, env.app(), *env.ytdlp);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Ee4Ff5Gg6Hh stays in its place as an upload. In the full load it moves behind the uploads as a
  // livestream, which needs the streams listing that failed here.
  EXPECT_EQ(
      ids_and_kinds(r->second),
      (std::vector<std::string>{"Aa1Bb2Cc3Dd:upload", "Ee4Ff5Gg6Hh:upload", "Ii7Jj8Kk9Ll:upload"}));
  auto lines = capture.error_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The line joins the channel id, the playlist error and what yt-dlp wrote to standard error, so
  // that the cause can be read from the log alone.
  EXPECT_EQ(lines[0], "Failed to fetch livestream tab for " + kFixtureChannel +
                          ": Failed to fetch playlist: ERROR: [youtube:tab] This channel does "
                          "not have a streams tab");
  // A failed streams tab does not shorten the sequence: the "Finishing" event still follows.
  EXPECT_EQ(env.sink->events().size(), 4u);

  // A streams tab that is not JSON is passed over the same way, naming the tab.
  env.fake.on_url(env.tab_url(kFixtureChannel, "streams"), {.out = "not json"});
  // A capture of its own, so that the line from the first load is not counted here.
  log::Capture capture2;
  ASSERT_TRUE(load_channel_videos(kFixtureChannel, std::nullopt, *env.ytdlp).ok());
  auto lines2 = capture2.error_lines();
  ASSERT_EQ(lines2.size(), 1u);
  // Only the beginning is compared; the parser's own wording follows it.
  EXPECT_TRUE(lines2[0].starts_with("Failed to fetch livestream tab for " + kFixtureChannel +
                                    ": Failed to parse streams tab JSON: "))
      << lines2[0];
}

TEST(LoadChannelVideos, FailuresEndTheLoadWithoutFurtherEvents) {
  // The event count shows how far the load got: 1 means it stopped after "Preparing", 2 that it
  // also announced the uploads. Neither failure reaches the livestream step.
  struct Case {
    const char* name;
    std::string input;
    std::optional<fakes::FakeRun> uploads;
    std::string error_prefix;
    std::size_t events;
  };
  const Case cases[] = {
      {"no channel pattern", "not a channel", std::nullopt,
       "Could not extract channel ID from URL: not a channel", 1},
      {"listing fails", kFixtureChannel,
       fakes::FakeRun{.err = "ERROR: [youtube:tab] UU: playlist does not exist", .exit_code = 1},
       "Failed to fetch playlist: ERROR: [youtube:tab] UU: playlist does not exist", 2},
      {"listing not JSON", kFixtureChannel, fakes::FakeRun{.out = "<html>"},
       "Failed to parse playlist JSON: ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoaderEnv env;
    // Without a listing, nothing is registered with the fake: that input is refused before the
    // uploads are asked for.
    if (c.uploads) env.fake.on_url(env.uploads_url(), *c.uploads);
    auto r = load_channel_videos(c.input, env.app(), *env.ytdlp);
    ASSERT_FALSE(r.ok());
    // A prefix is enough for all three cases, since the JSON error goes on with the parser's
    // detail.
    EXPECT_TRUE(r.error().message().starts_with(c.error_prefix)) << r.error().message();
    EXPECT_EQ(env.sink->events().size(), c.events);
  }
}

TEST(LoadChannelVideos, ListingWithoutEntriesQuotesItPretty) {
  LoaderEnv env;
  env.fake.on_url(
      env.uploads_url(),
      {.out = R"({"title":"Uploads","channel":"C","_type":"playlist","thumbnails":[]})"});
  // The input here is the id of the uploads list instead of the channel's. It leads to the same
  // listing, and the page request below shows that the channel id is derived from it.
  auto r = load_channel_videos("UU" + kFixtureUploads.substr(2), env.app(), *env.ytdlp);
  ASSERT_FALSE(r.ok());
  // The quoted listing is indented by two spaces and its keys are sorted: "_type" comes first
  // although the listing above starts with "title".
  EXPECT_EQ(r.error().message(),
            "Playlist data does not contain entries array. Response: {\n"
            "  \"_type\": \"playlist\",\n"
            "  \"channel\": \"C\",\n"
            "  \"thumbnails\": [],\n"
            "  \"title\": \"Uploads\"\n"
            "}");
  // The image fallback ran before the entries check; no livestream event was sent.
  EXPECT_EQ(env.server.requests_to("/channel/" + kFixtureChannel).size(), 1u);
  // These are "Preparing" and "Loading uploads".
  EXPECT_EQ(env.sink->events().size(), 2u);
}

// A listing without "entries", nested 200,000 deep: refused as JSON rather than written out
// (which would recurse once per level) into the error text.
TEST(LoadChannelVideos, HostileNestingIsRefusedNotWalked) {
  // The brackets are balanced, so the text is valid JSON and depth is the only reason to refuse
  // it.
  const std::string deep =
      R"({"title":"x","a":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  LoaderEnv env;
  env.fake.on_url(env.uploads_url(), {.out = deep});
  env.fake.on_url(env.tab_url("UCx", "streams"), {.out = deep});
  env.fake.on_url(env.server.url("/playlist?list=PLdeep"), {.out = deep});
  // The text before the brackets is 17 characters long, so column 144 is the 127th "[". Counting
  // the outer object, that is level 128: parsing stops there, long before the 200,000th.
  const std::string why = "recursion limit exceeded at line 1 column 144";

  // The channel, tab and playlist loads are each given the same text. They must refuse it at the
  // same column and differ only in the prefix that names the source.
  auto channel = load_channel_videos(kFixtureChannel, std::nullopt, *env.ytdlp);
  ASSERT_FALSE(channel.ok());
  EXPECT_EQ(channel.error().message(), "Failed to parse playlist JSON: " + why);
  auto tab = fetch_channel_tab_videos("UCx", "streams", VideoKind::Livestream, *env.ytdlp);
  ASSERT_FALSE(tab.ok());
  EXPECT_EQ(tab.error().message(), "Failed to parse streams tab JSON: " + why);
  // The host "x" is not contacted: the list id is taken from the address and the listing is asked
  // for at the test server's address, where the fake has its answer.
  auto playlist = load_playlist_videos("https://x/playlist?list=PLdeep", *env.ytdlp);
  ASSERT_FALSE(playlist.ok());
  EXPECT_EQ(playlist.error().message(), "Failed to parse playlist JSON: " + why);
}

// A service that accepts and never answers ends page requests within their limits.
TEST(ResolveChannelPageId, APageThatNeverAnswersFailsWithinTheLimits) {
  fakes::SilentServer silent;
  ServiceHosts hosts;
  hosts.video_web = silent.origin();
  hosts.video_avatars = "https://avatars.test";
  // Limits of one or two seconds keep the test short. The server does accept the connection, so it
  // is the limits on the answer that must end the request.
  hosts.document_limits.connect = std::chrono::seconds(2);
  hosts.document_limits.low_speed_time = std::chrono::seconds(1);
  hosts.document_limits.total = std::chrono::seconds(1);

  auto r = resolve_channel_page_id(silent.url("/@handle"), hosts);
  ASSERT_FALSE(r.ok());
  // The address is part of the message; the reason after it is left open, since it depends on
  // which limit ends the request.
  EXPECT_TRUE(r.error().message().starts_with("error sending request for url (" +
                                              silent.url("/@handle") + "): "))
      << r.error().message();
  // The channel-page fallback passes the failure over.
  Channel ch = channel_from_listing(kFixtureChannel, kFixtureChannel,
                                    nlohmann::json::parse(R"({"channel":"C"})"), hosts);
  // The title comes from the listing and is untouched by the failed page; only the image falls
  // back.
  EXPECT_EQ(ch.title, "C");
  EXPECT_EQ(ch.image, "https://avatars.test/ytc/" + kFixtureChannel);
  EXPECT_FALSE(silent.gave_up());
}

TEST(FetchChannelTabVideos, EntriesOrEmpty) {
  LoaderEnv env;
  env.fake.on_url(env.tab_url("UCx", "streams"), {.out = fixture("streams.json")});
  // For a tab, a listing without "entries" means no videos and is no error, unlike the uploads
  // listing of a channel.
  env.fake.on_url(env.tab_url("UCx", "shorts"), {.out = R"({"_type":"playlist"})"});
  auto live = fetch_channel_tab_videos("UCx", "streams", VideoKind::Livestream, *env.ytdlp);
  ASSERT_TRUE(live.ok());
  // The videos carry the kind that was passed in the call.
  EXPECT_EQ(ids_and_kinds(*live),
            (std::vector<std::string>{"Ee4Ff5Gg6Hh:livestream", "Mm0Nn1Oo2Pp:livestream"}));
  auto none = fetch_channel_tab_videos("UCx", "shorts", VideoKind::Upload, *env.ytdlp);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vl
