// ChannelStore and PlaylistStore share one design; each case runs against both.
#include <gtest/gtest.h>

#include "src/stores/playlist_store.h"
#include "src/stores/store.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Supplies the channel side of the typed tests: store type, file name, a record maker and the
// expected texts. Playlists must offer the same member names, because the test bodies reach them
// through TypeParam.
struct Channels {
  using StoreT = ChannelStore;
  static constexpr const char* kFile = "channels.json";
  static Channel make(std::string id, std::string title = "T") {
    return Channel{std::move(id), std::move(title), "https://example.test/@x", std::nullopt,
                   std::nullopt};
  }
  // Optional fields without a value are written as null rather than left out, and the text has no
  // final newline.
  static constexpr const char* kOneRecord =
      "[\n  {\n    \"id\": \"c1\",\n    \"title\": \"T\",\n    \"url\": "
      "\"https://example.test/@x\",\n    \"description\": null,\n    \"image\": null\n  }\n]";
  // Only the second record lacks "url". The first one omits the optional fields without harm, so
  // the error has to come from the brace that closes the second record, the 56th character.
  static constexpr const char* kMissingUrl =
      "[{\"id\":\"a\",\"title\":\"t\",\"url\":\"u\"},{\"id\":\"b\",\"title\":\"t\"}]";
  static constexpr const char* kMissingUrlError = "missing field `url` at line 1 column 56";
};

// The playlist counterpart of Channels. Its record has a thumbnail and a video count in place of
// the image, so only the golden text differs in form; the input with the missing field and its
// message are the same.
struct Playlists {
  using StoreT = PlaylistStore;
  static constexpr const char* kFile = "playlists.json";
  static Playlist make(std::string id, std::string title = "T") {
    return Playlist{std::move(id), std::move(title), "https://example.test/@x",
                    std::nullopt,  std::nullopt,     std::nullopt};
  }
  static constexpr const char* kOneRecord =
      "[\n  {\n    \"id\": \"c1\",\n    \"title\": \"T\",\n    \"url\": "
      "\"https://example.test/@x\",\n    \"description\": null,\n    \"thumbnail\": null,\n    "
      "\"video_count\": null\n  }\n]";
  static constexpr const char* kMissingUrl =
      "[{\"id\":\"a\",\"title\":\"t\",\"url\":\"u\"},{\"id\":\"b\",\"title\":\"t\"}]";
  static constexpr const char* kMissingUrlError = "missing field `url` at line 1 column 56";
};

// Instantiated once per kind. Because the base class depends on T, test bodies have to write
// this-> to reach the members below.
template <class T>
class ListStore : public ::testing::Test {
 protected:
  TempDir tmp;
  // Must stay between tmp and store: it is built from the first and used to initialise the second.
  std::filesystem::path file = tmp / T::kFile;
  typename T::StoreT store{file};

  // Returns the ids in file order. A load error is recorded as a failure and gives an empty list,
  // since a gtest ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> ids() {
    auto list = store.load();
    EXPECT_TRUE(list.ok()) << list.error().message();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& r : *list) out.push_back(r.id);
    return out;
  }
};
using Kinds = ::testing::Types<Channels, Playlists>;
TYPED_TEST_SUITE(ListStore, Kinds);

TYPED_TEST(ListStore, CreateMakesOnlyTheFolder) {
  // The parent "nested" is missing too, so create has to make more than one level.
  auto store = TypeParam::StoreT::create(testing::app_on(this->tmp / "nested" / "data"));
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->file(), this->tmp / "nested" / "data" / TypeParam::kFile);
  EXPECT_TRUE(std::filesystem::is_directory(this->tmp / "nested" / "data"));
  EXPECT_FALSE(std::filesystem::exists(store->file()));

  // A file where the folder should be: the store is made, reads as empty, and a change fails.
  write_file(this->tmp / "file", "x");
  auto over_file = TypeParam::StoreT::create(testing::app_on(this->tmp / "file"));
  ASSERT_TRUE(over_file.ok()) << over_file.error().message();
  // The path now runs through a regular file. Reading treats this like a missing file, but the
  // first write cannot hide it and returns the system's error.
  EXPECT_TRUE(over_file->load().value().empty());
  EXPECT_EQ(over_file->add(TypeParam::make("a")).error().message(), "Not a directory");
  EXPECT_EQ(read_file(this->tmp / "file"), "x");
}

TYPED_TEST(ListStore, MissingFileIsEmptyAndNeverCreatedByReadsOrNoOpRemove) {
  EXPECT_TRUE(this->ids().empty());
  // Removing an unknown id succeeds without writing, so no empty list appears on disk.
  EXPECT_TRUE(this->store.remove("nope").ok());
  EXPECT_FALSE(std::filesystem::exists(this->file));
}

TYPED_TEST(ListStore, FirstAddWritesGoldenBytes) {
  ASSERT_TRUE(this->store.add(TypeParam::make("c1")).ok());
  EXPECT_EQ(read_file(this->file), TypeParam::kOneRecord);
}

TYPED_TEST(ListStore, DuplicateIdIsSuccessAndLeavesFileByteForByte) {
  ASSERT_TRUE(this->store.add(TypeParam::make("c1")).ok());
  ASSERT_TRUE(this->store.add(TypeParam::make("C1")).ok());  // case matters: a second record
  std::string before = read_file(this->file);
  // A known id wins over new data: the call succeeds, yet the title stays "T" because the file is
  // not changed.
  ASSERT_TRUE(this->store.add(TypeParam::make("c1", "Other title")).ok());
  EXPECT_EQ(read_file(this->file), before);
  EXPECT_EQ(this->ids(), (std::vector<std::string>{"c1", "C1"}));
}

TYPED_TEST(ListStore, RemoveKeepsOrderAndLastRemovalLeavesEmptyArray) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(this->store.add(TypeParam::make(id)).ok());
  std::string before = read_file(this->file);
  ASSERT_TRUE(this->store.remove("zz").ok());
  EXPECT_EQ(read_file(this->file), before);
  ASSERT_TRUE(this->store.remove("b").ok());
  EXPECT_EQ(this->ids(), (std::vector<std::string>{"a", "c"}));
  ASSERT_TRUE(this->store.remove("a").ok());
  ASSERT_TRUE(this->store.remove("c").ok());
  // Removing the last record leaves an empty array in place; the file is not deleted.
  EXPECT_EQ(read_file(this->file), "[]");
}

TYPED_TEST(ListStore, HandEditedDuplicatesLoadAndRemoveTakesOnlyTheFirst) {
  // add would not produce two records with the same id, so the text is written by hand.
  write_file(this->file,
             "[{\"id\":\"d\",\"title\":\"1\",\"url\":\"u\"},{\"id\":\"d\",\"title\":\"2\","
             "\"url\":\"u\"}]");
  EXPECT_EQ(this->ids(), (std::vector<std::string>{"d", "d"}));
  // One existing match is enough for add to do nothing, so the count stays at two.
  ASSERT_TRUE(this->store.add(TypeParam::make("d")).ok());
  EXPECT_EQ(this->ids().size(), 2u);
  ASSERT_TRUE(this->store.remove("d").ok());
  auto list = this->store.load();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  // The survivor has title "2", which shows that the first of the two records was taken.
  EXPECT_EQ((*list)[0].title, "2");
}

TYPED_TEST(ListStore, AcceptedFileTexts) {
  // Whitespace before and after the array is accepted, including tabs and CRLF line ends.
  for (const char* text : {"[]\n", " \t[]\r\n "}) {
    write_file(this->file, text);
    EXPECT_TRUE(this->ids().empty()) << text;
  }
}

// A file that does not read is an error for every operation and is never overwritten.
TYPED_TEST(ListStore, InvalidFileFailsEveryOperationAndStaysUntouched) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {TypeParam::kMissingUrl, TypeParam::kMissingUrlError},
      {"[\xff]", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(this->file, c.text);
    auto list = this->store.load();
    ASSERT_FALSE(list.ok()) << c.text;
    EXPECT_EQ(list.error().message(), c.message) << c.text;
    auto added = this->store.add(TypeParam::make("new"));
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message(), c.message);
    // "a" does exist in the text with the missing url, yet removing it must fail as well: the
    // whole file has to parse before a change is made.
    EXPECT_FALSE(this->store.remove("a").ok());
    EXPECT_EQ(read_file(this->file), c.text);
  }
}

TYPED_TEST(ListStore, UnreadablePathIsAnIoError) {
  // Only a missing file counts as empty; any path that exists but cannot be read as a file, like
  // this folder, must give an error.
  std::filesystem::create_directory(this->file);  // a folder where the file should be
  auto list = this->store.load();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "Is a directory");
}

TYPED_TEST(ListStore, InvalidUtf8InATitleIsWrittenAsReplacementCharacter) {
  // 0xC3 opens a two-byte sequence, but "(" cannot continue it. Only the 0xC3 is replaced, and the
  // parenthesis survives.
  ASSERT_TRUE(this->store.add(TypeParam::make("x", "bad\xC3(")).ok());
  auto list = this->store.load();
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_EQ((*list)[0].title, "bad\xEF\xBF\xBD(");
}

}  // namespace
}  // namespace vl
