// get_video_formats hands yt-dlp's document on untouched.

#include "tests/commands/media_env.h"

namespace vl::media_test {
namespace {

TEST(GetVideoFormats, AnswersTheDocumentByteForByte) {
  MediaEnv e;
  const std::string url = "https://www.youtube.com/watch?v=Aa1Bb2Cc3Dd&list=PL9";
  // Spacing, escapes, non-ASCII text and the trailing line feed all come through, and so does the
  // escape of a lone surrogate (yt-dlp's for a byte it could not decode): it is text to the host.
  const std::string document =
      "{\"id\": \"Aa1Bb2Cc3Dd\", \"title\": \"Gr\xC3\xB6\xC3\x9F"
      "e \\u00e9 \\udcff \\\"q\\\"\",\n"
      "  \"formats\": [{\"vcodec\": \"avc1\", \"height\": 1080},\t{\"vcodec\": \"none\"}]}\n\n";
  e.fake().on_url(url, {.out = document});

  auto answer = e.host().call("get_video_formats", {{"videoUrl", url}});
  ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << harness::describe(answer);
  EXPECT_EQ(json::parse(answer.body).get<std::string>(), document);
  EXPECT_EQ(e.query_calls(),
            (std::vector<std::vector<std::string>>{
                {"-J", "--no-playlist", "--no-warnings", "--socket-timeout", "30", "--", url}}));
}

TEST(GetVideoFormats, Failures) {
  MediaEnv e;
  e.fake().on_url("-bad", {.out = "{}", .err = "ERROR: [generic] nope\n", .exit_code = 1});
  EXPECT_EQ(e.env.err("get_video_formats", {{"videoUrl", "-bad"}}),
            "Failed to fetch video info: ERROR: [generic] nope\n");
  e.fake().on_url("x", {.out = "{\"t\": \"\xC3\"}"});
  EXPECT_EQ(e.env.err("get_video_formats", {{"videoUrl", "x"}}),
            "invalid utf-8 sequence of 1 bytes from index 7");
  EXPECT_EQ(e.env.err("get_video_formats", {{"videoUrl", 5}}),
            "invalid args `videoUrl` for command `get_video_formats`: invalid type: integer `5`, "
            "expected a string");
}

}  // namespace
}  // namespace vl::media_test
