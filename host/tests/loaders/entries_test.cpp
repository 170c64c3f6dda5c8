// Flat-listing entries to videos: the loaders' mapping, the playlist variant and the page
// listing mapping, plus the helpers the loaders share.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/loaders/rss_handler.h"
#include "src/loaders/ytdlp_json.h"

namespace vl {
namespace {

using nlohmann::json;

ServiceHosts test_hosts() {
  ServiceHosts h;
  h.video_web = "https://web.test";
  h.video_thumbnails = "https://thumbs.test";
  h.video_avatars = "https://avatars.test";
  h.video_domain = "web.test";
  return h;
}

// json::parse throws on malformed text, so a typo in a case's JSON fails the test instead of
// passing for a skipped entry.
std::optional<Video> upload(const char* entry) {
  return entry_to_video(json::parse(entry), VideoKind::Upload, test_hosts());
}

// A string id is taken as it is, even when empty; without one the id comes from the "v=" parameter
// of the url, and if that fails too the entry is skipped. The title becomes "Unknown Title" only
// when it is missing or not a string, so "" stays "". The link is the url, then webpage_url, then
// a watch address built from the id: the second case has neither address and ends in a bare
// "watch?v=".
TEST(EntryToVideo, IdTitleAndLink) {
  struct Case {
    const char* entry;
    std::optional<std::string> id;  // none: skipped
    std::string title;
    std::string link;
  };
  const Case cases[] = {
      {R"({"id":"abc","title":"T","url":"https://u/x"})", "abc", "T", "https://u/x"},
      {R"({"id":"","title":""})", "", "", "https://web.test/watch?v="},
      {R"({"url":"https://web.test/watch?v=dQw4w9WgXcQ&t=1"})", "dQw4w9WgXcQ", "Unknown Title",
       "https://web.test/watch?v=dQw4w9WgXcQ&t=1"},
      {R"({"url":"https://web.test/watch?x=1&v=A_b-C_d-E_f"})", "A_b-C_d-E_f", "Unknown Title",
       "https://web.test/watch?x=1&v=A_b-C_d-E_f"},
      // The "v=" needs "?" or "&" before it and 11 id characters after it.
      {R"({"url":"https://web.test/shorts/dQw4w9WgXcQ"})", std::nullopt, "", ""},
      {R"({"url":"https://web.test/watch?xv=dQw4w9WgXcQ"})", std::nullopt, "", ""},
      {R"({"url":"https://web.test/watch?v=short"})", std::nullopt, "", ""},
      {R"({"id":5,"title":"T"})", std::nullopt, "", ""},
      {R"({"id":"a","title":7,"webpage_url":"https://page/a"})", "a", "Unknown Title",
       "https://page/a"},
      {R"({"id":"a","url":null,"webpage_url":"https://page/a"})", "a", "Unknown Title",
       "https://page/a"},
      {R"(null)", std::nullopt, "", ""},
      {R"("a string")", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto v = upload(c.entry);
    // Past this assertion the video and the expected id are either both present or both absent,
    // which makes the dereferences below valid.
    ASSERT_EQ(v.has_value(), c.id.has_value()) << c.entry;
    if (!v) continue;
    EXPECT_EQ(v->id, *c.id) << c.entry;
    EXPECT_EQ(v->title, c.title) << c.entry;
    EXPECT_EQ(v->link, c.link) << c.entry;
  }
}

// The thumbnail comes from the last element of the "thumbnails" array, then from "thumbnail", then
// from an address built from the id. An empty url string still counts as found, which is why the
// second case expects "" and not the built address. An object in place of the array is passed
// over. An empty description becomes none, while " d " keeps its spaces.
TEST(EntryToVideo, ThumbnailAndDescription) {
  struct Case {
    const char* entry;
    std::optional<std::string> thumbnail;
    std::optional<std::string> description;
  };
  const Case cases[] = {
      {R"({"id":"a","thumbnails":[{"url":"first"},{"url":"last"}],"thumbnail":"single"})", "last",
       std::nullopt},
      {R"({"id":"a","thumbnails":[{"url":"first"},{"url":""}]})", "", std::nullopt},
      {R"({"id":"a","thumbnails":[],"thumbnail":"single"})", "single", std::nullopt},
      // Only the last element counts; without a string url the next fallback is taken.
      {R"({"id":"a","thumbnails":[{"url":"first"},{"height":9}],"thumbnail":"single"})", "single",
       std::nullopt},
      {R"({"id":"a","thumbnails":{"url":"x"}})", "https://thumbs.test/vi/a/hqdefault.jpg",
       std::nullopt},
      {R"({"id":"a","description":""})", "https://thumbs.test/vi/a/hqdefault.jpg", std::nullopt},
      {R"({"id":"a","description":" d "})", "https://thumbs.test/vi/a/hqdefault.jpg", " d "},
      {R"({"id":"a","description":null})", "https://thumbs.test/vi/a/hqdefault.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = upload(c.entry);
    ASSERT_TRUE(v) << c.entry;
    EXPECT_EQ(v->thumbnail, c.thumbnail) << c.entry;
    EXPECT_EQ(v->description, c.description) << c.entry;
  }
}

// The kind is whatever the caller passes, as the entry itself holds none. The duration 12.5 rounds
// up to 13, and the eight-digit date becomes midnight UTC. metadata_checked stays false after the
// mapping even though date and duration were both found.
TEST(EntryToVideo, CarriesKindDateAndDuration) {
  auto v = entry_to_video(json::parse(R"({"id":"a","upload_date":"20240115","duration":12.5})"),
                          VideoKind::Livestream, test_hosts());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->video_kind, std::optional<VideoKind>(VideoKind::Livestream));
  EXPECT_EQ(v->pub_date, "2024-01-15T00:00:00Z");
  EXPECT_EQ(v->duration, 13u);
  EXPECT_FALSE(v->metadata_checked);
}

// Of five entries, the null and the one without an id or url drop out, leaving b, a, b. The second
// "b" must survive: this step does not remove duplicates.
TEST(EntriesToVideos, SkipsNullsKeepsOrderAndRepeats) {
  auto entries = json::parse(R"([{"id":"b"},null,{"title":"no id"},{"id":"a"},{"id":"b"}])");
  auto videos = entries_to_videos(entries, VideoKind::Upload, test_hosts());
  std::vector<std::string> ids;
  for (const auto& v : videos) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "b"}));
}

// This variant shares the id, title and description rules with entry_to_video but uses fewer
// fallbacks. Here webpage_url and the single "thumbnail" are both present and both ignored, so
// link and thumbnail are built from the id "a". The kind stays unset because the function takes
// none.
TEST(PlaylistEntryToVideo, NoPageOrSingleThumbnailFallbackAndNoKind) {
  auto v = playlist_entry_to_video(
      json::parse(R"({"id":"a","webpage_url":"https://page/a","thumbnail":"single"})"),
      test_hosts());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->link, "https://web.test/watch?v=a");
  EXPECT_EQ(v->thumbnail, "https://thumbs.test/vi/a/hqdefault.jpg");
  EXPECT_EQ(v->video_kind, std::nullopt);
  EXPECT_EQ(v->title, "Unknown Title");

  // The fallbacks that remain: the id is read from the url, the url itself is kept as the link,
  // the last element of "thumbnails" is used, and an empty description still becomes none.
  auto w = playlist_entry_to_video(
      json::parse(R"({"url":"https://x/watch?v=dQw4w9WgXcQ","thumbnails":[{"url":"t"}],)"
                  R"("description":""})"),
      test_hosts());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->id, "dQw4w9WgXcQ");
  EXPECT_EQ(w->link, "https://x/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(w->thumbnail, "t");
  EXPECT_EQ(w->description, std::nullopt);
  EXPECT_FALSE(playlist_entry_to_video(json(nullptr), test_hosts()));
}

// Sets just the id and the kind, the two fields the merge test looks at.
Video vid(std::string id, VideoKind kind) {
  Video v;
  v.id = std::move(id);
  v.video_kind = kind;
  return v;
}

// The upload "both" is dropped because a livestream has the same id. The repeated "u2" stays
// twice, so ids are compared between the two lists and not within the uploads. The remaining
// uploads keep their order, followed by the livestreams in theirs.
TEST(MergeVideos, LivestreamsWinAndComeLast) {
  std::vector<Video> uploads = {vid("u1", VideoKind::Upload), vid("both", VideoKind::Upload),
                                vid("u2", VideoKind::Upload), vid("u2", VideoKind::Upload)};
  std::vector<Video> live = {vid("l1", VideoKind::Livestream), vid("both", VideoKind::Livestream)};
  auto merged = merge_videos(uploads, live);
  std::vector<std::string> ids;
  for (const auto& v : merged) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2", "u2", "l1", "both"}));
  // The id alone can't tell which copy of "both" was kept; the kind shows it is the one from the
  // livestream list.
  EXPECT_EQ(merged.back().video_kind, std::optional<VideoKind>(VideoKind::Livestream));
}

// A name that is present wins even when it is empty; the listing's "uploader" is read only for
// nullopt. A value that is not a string, or a listing that is not an object, gives none instead of
// throwing.
TEST(ListingHelpers, UploaderOrAndLastThumbnail) {
  auto listing = json::parse(R"({"uploader":"Up"})");
  EXPECT_EQ(uploader_or(std::string("Ch"), listing), "Ch");
  EXPECT_EQ(uploader_or(std::string(""), listing), "");
  EXPECT_EQ(uploader_or(std::nullopt, listing), "Up");
  EXPECT_EQ(uploader_or(std::nullopt, json::parse(R"({"uploader":3})")), std::nullopt);
  EXPECT_EQ(uploader_or(std::nullopt, json::parse("[]")), std::nullopt);

  // The list is passed by pointer, and a null pointer counts as having no thumbnails, just like an
  // empty array.
  EXPECT_EQ(last_thumbnail_url(nullptr), std::nullopt);
  auto empty = json::array();
  EXPECT_EQ(last_thumbnail_url(&empty), std::nullopt);
  // The last element alone decides. Its empty url is returned as it is, and a null url in that
  // place gives none, without going back to "a".
  auto two = json::parse(R"([{"url":"a"},{"url":""}])");
  EXPECT_EQ(last_thumbnail_url(&two), "");
  auto bad_last = json::parse(R"([{"url":"a"},{"url":null}])");
  EXPECT_EQ(last_thumbnail_url(&bad_last), std::nullopt);
}

TEST(ListingHelpers, ParseErrorTextsAndPrettyListing) {
  auto bad = parse_listing_json("{\"entries\": [");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().message().empty());
  // The library starts its own messages with a "[json.exception..." tag, which must not reach the
  // text shown here. The two wrappers below put their prefix before this already shortened
  // message.
  EXPECT_EQ(bad.error().message().find("[json.exception"), std::string::npos);
  EXPECT_EQ(playlist_json_parse_error(bad.error()).message(),
            "Failed to parse playlist JSON: " + bad.error().message());
  EXPECT_EQ(tab_json_parse_error("streams", bad.error()).message(),
            "Failed to parse streams tab JSON: " + bad.error().message());

  // Keys ascending, two-space indent, control characters as lower-case \u escapes, "/" and
  // non-ASCII text unchanged.
  auto listing = json::parse(R"({"z":[],"a":{"y":1,"b":"x/\u00e9\u001f\u007f\n"},"m":{}})");
  // The byte 0x7f is written raw although it is a control character, a newline uses the short \n
  // form, and empty containers stay on one line as {} and [].
  EXPECT_EQ(pretty_listing(listing),
            "{\n  \"a\": {\n    \"b\": \"x/\xc3\xa9\\u001f\x7f\\n\",\n    \"y\": 1\n  },\n"
            "  \"m\": {},\n  \"z\": []\n}");
}

TEST(ListingHelpers, NestingIsBoundedBeforeTheDocumentIsBuilt) {
  auto nested = [](std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {nested(127), ""},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":\n" + nested(200000), "recursion limit exceeded at line 2 column 127"},
      // Brackets inside strings, escaped quotes included, are text.
      {"[\"" + std::string(300, '[') + "\\\"{\"]", ""},
      {"{\"entries\": [" + nested(125) + "]}", ""},
      {"{\"entries\": [" + nested(126) + "]}", "recursion limit exceeded at line 1 column 139"},
  };
  for (const auto& c : cases) {
    auto r = parse_listing_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text.substr(0, 40) << ": " << r.error().message();
      // Accepted text is also written out again, so the printer is exercised at the deepest
      // nesting the parser lets through.
      EXPECT_FALSE(pretty_listing(*r).empty());
    } else {
      ASSERT_FALSE(r.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Unlike pretty_listing, the members are not sorted: "phase" comes before "message". A missing
// video title is written as null and not left out, and quotes inside a message are escaped.
TEST(VideoLoadProgress, CompactJsonInDeclaredOrder) {
  EXPECT_EQ((VideoLoadProgress{"Finishing", "Preparing video list.", 3, 3, std::nullopt}.to_json()),
            R"({"phase":"Finishing","message":"Preparing video list.","current":3,"total":3,)"
            R"("video_title":null})");
  EXPECT_EQ((VideoLoadProgress{"p", "m \"q\"", 0, 0, std::string("t")}.to_json()),
            R"({"phase":"p","message":"m \"q\"","current":0,"total":0,"video_title":"t"})");
}

// ---- Page listings ----

std::vector<std::string> ids_of(const std::vector<Video>& videos) {
  std::vector<std::string> ids;
  for (const auto& v : videos) ids.push_back(v.id);
  return ids;
}

// An "entries" array, or a "_type" of exactly "playlist", makes the document a listing, and then
// its own id is never used, even if no videos result. Any other object is tried as a single video,
// so "Playlist" with a capital and an "entries" that is an object both give "doc". Inside a
// listing an entry needs a string id and a string title; the empty title of "c" is enough.
TEST(VideosFromYtdlpJson, DocumentShapes) {
  struct Case {
    const char* document;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"_type":"playlist","entries":[{"id":"a","title":"A"},null,{"id":"b","title":"B"}]})",
       {"a", "b"}},
      {R"({"entries":[{"id":"a","title":null},{"id":1,"title":"x"},{"id":"c","title":""}]})",
       {"c"}},
      {R"({"entries":[],"id":"doc","title":"Doc"})", {}},
      {R"({"_type":"playlist","id":"doc","title":"Doc"})", {}},
      {R"({"_type":"Playlist","id":"doc","title":"Doc"})", {"doc"}},
      {R"({"entries":{"id":"x"},"id":"doc","title":"Doc"})", {"doc"}},
      // Nested playlists become one video each; their own entries are not descended into.
      {R"({"entries":[{"_type":"playlist","id":"p","title":"P","entries":[{"id":"in","title":"I"}]}]})",
       {"p"}},
      {R"({"id":"single","title":"S"})", {"single"}},
      {R"([{"id":"a","title":"A"}])", {}},
      {R"(42)", {}},
      {R"("text")", {}},
      {R"(null)", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(videos_from_ytdlp_json(json::parse(c.document), test_hosts())), c.ids)
        << c.document;
  }
}

// The order of thumbnails is the reverse of entry_to_video: the single "thumbnail" comes before
// the list. There is also no address built from the id, so a last element without a url gives
// none. An empty description is kept as "". The link order is the same: url, webpage_url, then the
// watch address.
TEST(VideoFromYtdlpEntry, FieldRules) {
  struct Case {
    const char* entry;
    std::string link;
    std::optional<std::string> thumbnail;
    std::optional<std::string> description;
  };
  const Case cases[] = {
      {R"({"id":"a","title":"A","url":"u","webpage_url":"w","thumbnail":"t",)"
       R"("thumbnails":[{"url":"l"}],"description":""})",
       "u", "t", ""},
      {R"({"id":"a","title":"A","webpage_url":"w","thumbnails":[{"url":"f"},{"url":"l"}]})", "w",
       "l", std::nullopt},
      {R"({"id":"a","title":"A","thumbnail":null,"thumbnails":[{"url":"f"},{"width":1}]})",
       "https://web.test/watch?v=a", std::nullopt, std::nullopt},
      {R"({"id":"a","title":"A","thumbnails":[]})", "https://web.test/watch?v=a", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = video_from_ytdlp_entry(json::parse(c.entry), test_hosts());
    ASSERT_TRUE(v) << c.entry;
    EXPECT_EQ(v->link, c.link) << c.entry;
    EXPECT_EQ(v->thumbnail, c.thumbnail) << c.entry;
    EXPECT_EQ(v->description, c.description) << c.entry;
    EXPECT_FALSE(v->metadata_checked);
    EXPECT_EQ(v->video_kind, std::nullopt);
  }
  // No id from the address and no made-up title.
  EXPECT_FALSE(video_from_ytdlp_entry(
      json::parse(R"({"url":"https://web.test/watch?v=dQw4w9WgXcQ","title":"T"})"), test_hosts()));
  // entry_to_video would accept this entry as "Unknown Title"; here a missing title drops it.
  EXPECT_FALSE(video_from_ytdlp_entry(json::parse(R"({"id":"a"})"), test_hosts()));
}

TEST(VideosFromYtdlpJson, SearchFixtureOfTenEntries) {
  // Shaped like "-J --flat-playlist" output for a search.
  json doc = {{"_type", "playlist"}, {"id", "q"}, {"title", "q"}, {"entries", json::array()}};
  for (int i = 0; i < 10; ++i) {
    // Three letters, one digit and seven x make 11 characters, the id length that the "v=" rule
    // asks for.
    std::string id = "vid" + std::to_string(i) + "xxxxxxx";
    // In a json initializer, a braced list made up of pairs that each start with a string becomes
    // an object. The extra braces around "thumbnails" are therefore needed to get an array of two
    // objects.
    doc["entries"].push_back({{"_type", "url"},
                              {"ie_key", "Youtube"},
                              {"id", id},
                              {"url", "https://web.test/watch?v=" + id},
                              {"title", "Title " + std::to_string(i)},
                              {"duration", 60 + i},
                              {"thumbnails",
                               {{{"url", "https://thumbs.test/vi/" + id + "/hq720.jpg"}},
                                {{"url", "https://thumbs.test/vi/" + id + "/hqdefault.jpg"}}}}});
  }
  auto videos = videos_from_ytdlp_json(doc, test_hosts());
  // Must stop the test on a wrong size, since the loop below indexes up to 9.
  ASSERT_EQ(videos.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    std::string id = "vid" + std::to_string(i) + "xxxxxxx";
    EXPECT_EQ(videos[i].id, id);
    EXPECT_EQ(videos[i].link, "https://web.test/watch?v=" + id);
    // The entries have no single "thumbnail", so the last of the two listed addresses is expected.
    EXPECT_EQ(videos[i].thumbnail, "https://thumbs.test/vi/" + id + "/hqdefault.jpg");
    EXPECT_EQ(videos[i].duration, static_cast<std::uint64_t>(60 + i));
  }
}

}  // namespace
}  // namespace vl
