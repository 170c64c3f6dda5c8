/*
 * Runs DownloadsStore against a real file in a temporary folder and checks both what the store
 * returns and the exact bytes it leaves on disk. The fixture gives each test a fresh folder and
 * store; a test changes the file through the store or by writing raw text, then reads it back
 * through either side. Together the cases pin the file form, lookup by key, the treatment of a
 * missing file, and the rule that a file which does not parse is reported and left as it was.
 */
#include "src/stores/downloads.h"

#include <gtest/gtest.h>

#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The default path contains backslashes, so even a plain record exercises JSON escaping, and the
// fixed time keeps the golden text stable.
DownloadRecord rec(std::string id, std::string path = "C:\\dl\\a.mp4") {
  return DownloadRecord{id, "adhoc", std::move(path), "2024-05-01T10:20:30.123+00:00"};
}

class Downloads : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members initialise in declaration order, so tmp has to stay above file, and file above store.
  std::filesystem::path file = tmp / "downloads.json";
  DownloadsStore store{file};
  // A failed lookup is recorded as a test failure before it becomes nullopt, so a test that
  // expects nullopt cannot pass because of a store error.
  std::optional<std::string> path_of(std::string_view id) {
    auto p = store.get_file_path(id);
    EXPECT_TRUE(p.ok());
    return p.value_or(std::nullopt);
  }
};

// "b" is added first but comes second in the file: entries are written in key order, not in order
// of insertion.
TEST_F(Downloads, GoldenFileForm) {
  ASSERT_TRUE(store.add_record(rec("b", "/d/b \"1\".mp4")).ok());
  ASSERT_TRUE(store.add_record(rec("a")).ok());
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"a\": {\n"
            "    \"video_id\": \"a\",\n"
            "    \"channel_id\": \"adhoc\",\n"
            "    \"file_path\": \"C:\\\\dl\\\\a.mp4\",\n"
            "    \"downloaded_at\": \"2024-05-01T10:20:30.123+00:00\"\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"video_id\": \"b\",\n"
            "    \"channel_id\": \"adhoc\",\n"
            "    \"file_path\": \"/d/b \\\"1\\\".mp4\",\n"
            "    \"downloaded_at\": \"2024-05-01T10:20:30.123+00:00\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(path_of("a"), "C:\\dl\\a.mp4");
  ASSERT_TRUE(store.remove_record("a").ok());
  ASSERT_TRUE(store.remove_record("b").ok());
  EXPECT_EQ(read_file(file), "{}");
}

TEST_F(Downloads, MissingFile) {
  EXPECT_TRUE(store.load().value().empty());
  EXPECT_EQ(path_of("x"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Unlike the reads above, removing an unknown id does write, which is why the empty object now
  // exists on disk.
  ASSERT_TRUE(store.remove_record("x").ok());
  EXPECT_EQ(read_file(file), "{}");
}

TEST_F(Downloads, AddReplacesAndIdsAreCaseSensitive) {
  ASSERT_TRUE(store.add_record(rec("x", "/one")).ok());
  ASSERT_TRUE(store.add_record(rec("x", "/two")).ok());
  ASSERT_TRUE(store.add_record(rec("X", "/upper")).ok());
  auto map = store.load();
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(path_of("x"), "/two");
  EXPECT_EQ(path_of("X"), "/upper");
}

TEST_F(Downloads, MemberNameIsTheKeyAndTheLaterDuplicateWins) {
  // The first record's key and its video_id differ on purpose: lookup goes by the key, so "outer"
  // is found and "inner" is not. The second "dup" also lists its fields in another order, and the
  // first one carries an unknown key that must be skipped.
  write_file(file,
             "{\"outer\":{\"video_id\":\"inner\",\"channel_id\":\"c\",\"file_path\":\"/o\","
             "\"downloaded_at\":\"t\"},"
             "\"dup\":{\"video_id\":\"dup\",\"channel_id\":\"c\",\"file_path\":\"/first\","
             "\"downloaded_at\":\"t\",\"extra\":[{}]},"
             "\"dup\":{\"downloaded_at\":\"t\",\"file_path\":\"/second\",\"channel_id\":\"c\","
             "\"video_id\":\"dup\"}}");
  EXPECT_EQ(path_of("outer"), "/o");
  EXPECT_EQ(path_of("inner"), std::nullopt);
  EXPECT_EQ(path_of("dup"), "/second");
  ASSERT_TRUE(store.add_record(rec("inner", "/i")).ok());
  auto map = store.load();
  ASSERT_TRUE(map.ok());
  // Three entries: "outer", the single surviving "dup", and the "inner" just added, which does not
  // collide with the record whose video_id is "inner".
  EXPECT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("dup").file_path, "/second");
}

TEST_F(Downloads, InvalidFileFailsEveryOperationAndStaysUntouched) {
  // The prefix is 53 characters long and leaves the record open, which explains the columns below:
  // a closing brace at 54 reveals the missing field, a repeated "file_path" key ends at 65, and
  // the 5 after "downloaded_at": stands at 71.
  const std::string rec_prefix =
      "{\"a\":{\"video_id\":\"a\",\"channel_id\":\"c\",\"file_path\":\"p\"";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"{}x", "trailing characters at line 1 column 3"},
      {rec_prefix + "}}", "missing field `downloaded_at` at line 1 column 54"},
      {rec_prefix + ",\"downloaded_at\":5}}",
       "invalid type: integer `5`, expected a string at line 1 column 71"},
      {rec_prefix + ",\"file_path\":\"q\",\"downloaded_at\":\"t\"}}",
       "duplicate field `file_path` at line 1 column 65"},
      {"{\"a\xff\":1}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto map = store.load();
    ASSERT_FALSE(map.ok()) << c.text;
    EXPECT_EQ(map.error().message(), c.message) << c.text;
    EXPECT_EQ(store.add_record(rec("n")).error().message(), c.message);
    EXPECT_EQ(store.remove_record("a").error().message(), c.message);
    EXPECT_EQ(store.get_file_path("a").error().message(), c.message);
    // Checked after the add and the remove, so neither may rewrite a file it could not read.
    EXPECT_EQ(read_file(file), c.text);
  }
}

TEST_F(Downloads, InvalidUtf8PathIsStoredWithReplacementCharacter) {
  // Each invalid byte becomes its own U+FFFD, so two bad bytes give two replacement characters.
  ASSERT_TRUE(store.add_record(rec("v", "/d/\xff\xfe.mp4")).ok());
  EXPECT_EQ(path_of("v"), "/d/\xEF\xBF\xBD\xEF\xBF\xBD.mp4");
}

}  // namespace
}  // namespace vl
