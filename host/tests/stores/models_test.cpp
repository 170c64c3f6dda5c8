/*
 * Checks how the record types and VideoKind convert to and from JSON text, in memory and without a
 * store. Values are written and compared with exact text or read back and compared with the
 * original, and malformed input is matched against its full error message. The cases also fix how
 * null, absent fields and text after a value are treated.
 */
#include "src/stores/models.h"

#include <gtest/gtest.h>

namespace vl {
namespace {

TEST(Models, RecordListsReadBackWhatIsWritten) {
  std::vector<Playlist> playlists{
      {"PL1", "Mix", "https://w/playlist?list=PL1", std::nullopt, "https://i/t.jpg", 42}};
  std::string out;
  json::write(out, playlists, json::Form::pretty_at(0));
  json::Reader r(out);
  auto back = json::read<std::vector<Playlist>>(r);
  ASSERT_TRUE(back) << back.error().message();
  // Full equality covers the unset description too, which has to come back as nullopt after being
  // written as null.
  EXPECT_EQ(*back, playlists);

  std::string one;
  json::write(one, playlists[0]);
  EXPECT_EQ(one, R"({"id":"PL1","title":"Mix","url":"https://w/playlist?list=PL1",)"
                 R"("description":null,"thumbnail":"https://i/t.jpg","video_count":42})");

  // A list reader stops after the array; what follows is the caller's business.
  json::Reader two(R"([{"id":"c","title":"t","url":"u"}] tail)");
  auto channels = json::read<std::vector<Channel>>(two);
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->size(), 1u);

  // The record lacks "link", which is noticed at its closing brace, the 23rd character.
  json::Reader bad(R"([{"id":"v","title":"t"}])");
  EXPECT_EQ(json::read<std::vector<Video>>(bad).error().message(),
            "missing field `link` at line 1 column 23");
}

TEST(Models, VideoKindForms) {
  std::string out;
  // write appends to the string, so the two results stand next to each other in the expected text.
  json::write(out, std::optional<VideoKind>(VideoKind::Livestream));
  json::write(out, std::optional<VideoKind>());
  EXPECT_EQ(out, "\"livestream\"null");

  // Besides the plain name, an object with the name as key and null as value is accepted, with
  // whitespace around its parts.
  const std::pair<const char*, std::optional<VideoKind>> ok[] = {
      {"\"upload\"", VideoKind::Upload},
      {" {\"livestream\" : null} ", VideoKind::Livestream},
      {"null", std::nullopt},
  };
  for (const auto& [text, kind] : ok) {
    json::Reader r(text);
    auto k = json::read<std::optional<VideoKind>>(r);
    // Two layers: k tells whether the read succeeded, and *k is the optional kind, which is empty
    // for a JSON null.
    ASSERT_TRUE(k) << text << ": " << k.error().message();
    EXPECT_EQ(*k, kind) << text;
  }
  // Names are case-sensitive, and the error points at the closing quote: "Upload" with its quotes
  // is 8 characters long. An empty object fails at its closing brace, where a name was needed.
  const std::pair<const char*, const char*> bad[] = {
      {"\"Upload\"",
       "unknown variant `Upload`, expected `upload` or `livestream` at line 1 column 8"},
      {"1", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
  };
  for (const auto& [text, message] : bad) {
    json::Reader r(text);
    auto k = json::read<std::optional<VideoKind>>(r);
    ASSERT_FALSE(k) << text;
    EXPECT_EQ(k.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace vl
