/*
 * Runs a settings store against a single JSON file in a fresh temporary folder and compares both
 * the values it returns and the exact bytes it leaves. Each test either starts with no file, lets
 * the store write one, or plants text by hand and then loads it. Text that does not parse must
 * come back as an error from load and from the setters, with the file unchanged.
 */
#include "src/stores/settings.h"

#include <gtest/gtest.h>

#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class SettingsFile : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the folder exists before the path
  // is formed and outlasts the store.
  TempDir tmp;
  std::filesystem::path file = tmp / "settings.json";
  SettingsStore store{file};
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  auto s = store.load();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, Settings{});
  EXPECT_EQ(settings_to_value(*s),
            "{\"download_directory\":null,\"enable_quality_selection\":false}");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsFile, GoldenFileAndRoundTrip) {
  ASSERT_TRUE(store.save(Settings{"C:\\Users\\me\\Videos", true}).ok());
  // The file is indented and has no final newline, while settings_to_value gives the same fields
  // on one line.
  EXPECT_EQ(read_file(file),
            "{\n  \"download_directory\": \"C:\\\\Users\\\\me\\\\Videos\",\n"
            "  \"enable_quality_selection\": true\n}");
  EXPECT_EQ(store.load().value(), (Settings{"C:\\Users\\me\\Videos", true}));
  ASSERT_TRUE(store.save(Settings{}).ok());
  EXPECT_EQ(read_file(file),
            "{\n  \"download_directory\": null,\n  \"enable_quality_selection\": false\n}");
  EXPECT_EQ(settings_to_value(Settings{"/d \"q\"", true}),
            "{\"download_directory\":\"/d \\\"q\\\"\",\"enable_quality_selection\":true}");
}

TEST_F(SettingsFile, SettersKeepTheOtherValueAndDropUnknownKeys) {
  // The flag is missing here, so it starts as false. The first setter must keep "/old" while
  // turning the flag on, and the second must keep that true while replacing the folder.
  write_file(file, "{\"download_directory\":\"/old\",\"theme\":\"dark\"}");
  ASSERT_TRUE(store.set_enable_quality_selection(true).ok());
  ASSERT_TRUE(store.set_download_directory("").ok());
  EXPECT_EQ(store.load().value(), (Settings{"", true}));  // empty text, not absent
  EXPECT_EQ(read_file(file).find("theme"), std::string::npos);
}

TEST_F(SettingsFile, AcceptedTexts) {
  // Absent keys take their defaults and unknown ones are skipped, even nested. An array is read by
  // position, folder first and then flag, so a one-element array leaves the flag false.
  struct Case {
    std::string text;
    Settings expected;
  } cases[] = {
      {"{\"download_directory\":\"/d\"}", {"/d", false}},
      {"{\"download_directory\":null,\"enable_quality_selection\":true}", {std::nullopt, true}},
      {" {\"enable_quality_selection\":false,\"x\":{\"y\":[1,2]}}\r\n", {std::nullopt, false}},
      {"[\"/d\"]", {"/d", false}},
      {"[null,true]", {std::nullopt, true}},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error().message();
    EXPECT_EQ(*s, c.expected) << c.text;
  }
}

// A damaged file fails load and both setters, and is never overwritten.
TEST_F(SettingsFile, RejectedTextsLeaveTheFileAlone) {
  // Columns count from 1 and point at the last character read: in the null case the key with its
  // quotes ends at 27, the colon is 28 and null fills 29 to 32.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"enable_quality_selection\":null}",
       "invalid type: null, expected a boolean at line 1 column 32"},
      {"{\"download_directory\":\"a\",\"download_directory\":\"b\"}",
       "duplicate field `download_directory` at line 1 column 46"},
      {"[]", "invalid length 0, expected struct Settings with 2 elements at line 1 column 2"},
      {"[null,false,1]", "trailing characters at line 1 column 13"},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"download_directory\":\"\xff\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto s = store.load();
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().message(), c.message) << c.text;
    // The setters report the same message as load, so a bad file stops them before they write.
    EXPECT_EQ(store.set_download_directory("/new").error().message(), c.message);
    EXPECT_EQ(store.set_enable_quality_selection(true).error().message(), c.message);
    EXPECT_EQ(read_file(file), c.text);
  }
}

}  // namespace
}  // namespace vl
