/*
 * Exercises a cache that keeps one JSON file of videos per key, from the choice of file name
 * through saving and loading to the clean-up done at start. Tests either build the cache directly
 * on a folder or go through create, which uses the "video_cache" folder under the application's
 * data folder. A missing entry is a success without a value, whereas a file that cannot be parsed
 * is an error, and the tests keep these two apart.
 */
#include "src/stores/video_cache.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::app_on;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Video video(std::string id) {
  Video v{};
  v.id = std::move(id);
  v.title = "T";
  // Reads v.id, not id, because the parameter has already been moved from.
  v.link = "https://example.test/watch?v=" + v.id;
  v.duration = 0;
  v.video_kind = VideoKind::Livestream;
  return v;
}

// File names must stay the same from one build to the next, or entries saved earlier would no
// longer be found, so known results are pinned, including the one for an empty key.
TEST(VideoCache, FileNamesAreTheDecimalTextHashOfTheKey) {
  VideoCache cache("/c");
  struct Case {
    std::string key, file;
  } cases[] = {
      {"abc", "17224545590736200989.json"},
      {"", "3476900567878811119.json"},
      {"abcdefghijkl", "7271778414014412796.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(cache.cache_path(c.key), "/c/" + c.file) << c.key;
  std::set<std::filesystem::path> distinct;
  for (const char* key :
       {"https://x.test/@a", "https://x.test/@A", "https://x.test/@a/", " https://x.test/@a"})
    distinct.insert(cache.cache_path(key));
  // Letter case, a trailing slash and a leading space each give another file: the key is hashed as
  // it stands, without being normalised.
  EXPECT_EQ(distinct.size(), 4u);
}

TEST(VideoCache, SaveLoadAndExactBytes) {
  TempDir tmp;
  auto cache = VideoCache::create(app_on(tmp.path()));
  ASSERT_TRUE(cache.ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "video_cache"));
  EXPECT_FALSE(cache->exists("k"));
  // A miss is a successful result holding no value, so value() can be called on it.
  EXPECT_EQ(cache->load("k").value(), std::nullopt);

  ASSERT_TRUE(cache->save("k", {}).ok());
  EXPECT_EQ(read_file(cache->cache_path("k")), "[]");
  auto empty = cache->load("k");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->has_value());  // an empty list, not a miss
  EXPECT_TRUE((*empty)->empty());

  ASSERT_TRUE(cache->save("k", {video("a"), video("b")}).ok());
  std::string text = read_file(cache->cache_path("k"));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
  auto back = cache->load("k");
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, (std::vector<Video>{video("a"), video("b")}));
  // Only the final file may remain after two saves under one key; a leftover temporary file would
  // show up in this list.
  EXPECT_EQ(testing::names_in(tmp / "video_cache"),
            std::vector<std::string>{cache->cache_path("k").filename().string()});
}

// One parse serves every reader until the file changes; it carries the compact text a list
// command answers.
TEST(VideoCache, SharedParseAndItsCompactText) {
  TempDir tmp;
  VideoCache cache(tmp.path());
  // For the shared form a miss is a null pointer inside a successful result.
  EXPECT_EQ(cache.load_shared("k").value(), nullptr);
  auto saved = cache.save("k", {video("a"), video("b")});
  ASSERT_TRUE(saved.ok());
  std::string compact;
  json::write(compact, std::vector<Video>{video("a"), video("b")});
  EXPECT_EQ((*saved)->json, compact);
  // This compares pointers, so it demands the very object that save returned and not just an equal
  // list. The next line demands the same from a second cache object on the folder.
  EXPECT_EQ(cache.load_shared("k").value(), *saved);
  EXPECT_EQ(VideoCache(tmp.path()).load_shared("k").value(), *saved);

  // The new text has a different length from the saved one, so the change shows even if both
  // writes fall within the same clock tick.
  write_file(cache.cache_path("k"), "[]");
  auto reread = cache.load_shared("k");
  ASSERT_TRUE(reread.ok() && *reread);
  EXPECT_TRUE((*reread)->videos.empty());
  EXPECT_EQ((*reread)->json, "[]");
  EXPECT_EQ(cache.load_shared("k").value(), *reread);
}

// A final newline is accepted, but a second value, a byte order mark, an object in place of the
// list or a record with missing fields makes the whole load fail.
TEST(VideoCache, UnreadableFilesFailToLoad) {
  TempDir tmp;
  VideoCache cache(tmp.path());
  struct Case {
    std::string text;
    bool loads;
  } cases[] = {
      {"[]\n", true},
      {"", false},
      {"{}", false},
      {"[] []", false},
      {"\xEF\xBB\xBF[]", false},
      {"[{\"id\":\"a\"}]", false},
  };
  for (const auto& c : cases) {
    write_file(cache.cache_path("k"), c.text);
    EXPECT_EQ(cache.load("k").ok(), c.loads) << c.text;
  }
  // A folder at the entry's path counts as existing, yet loading it is an error and not a miss.
  std::filesystem::create_directory(cache.cache_path("dir"));
  EXPECT_TRUE(cache.exists("dir"));
  EXPECT_FALSE(cache.load("dir").ok());
}

// A process killed mid-save leaves its temporary file; the next start removes it and nothing else.
TEST(VideoCache, StartUpSweepsTemporariesOfDeadWriters) {
  TempDir tmp;
  auto folder = tmp / "video_cache";
  std::filesystem::create_directory(folder);
  const std::string own = std::to_string(::getpid());
  // Any number other than this process's own id will do here; it marks the file as left by another
  // writer.
  const std::string other = std::to_string(::getpid() + 1);
  const std::vector<std::string> kept = {
      "17224545590736200989.json",
      ".17224545590736200989.json.tmp-" + own + "-0",  // a save of this process under way
      ".hidden",
      ".x.tmp-",
      ".x.tmp-12-a",
      "notes.tmp-12-3",
  };
  for (const auto& name : kept) write_file(folder / name, "[]");
  // One leftover is cut off mid-record and the other is empty; both must go, since the name
  // decides and not the content.
  write_file(folder / (".17224545590736200989.json.tmp-" + other + "-7"), "[\n  {");
  write_file(folder / (".3476900567878811119.json.tmp-" + other + "-0"), "");
  ASSERT_TRUE(VideoCache::create(app_on(tmp.path())).ok());
  auto expected = kept;
  // names_in returns sorted names, so the expected list needs the same order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::names_in(folder), expected);
}

TEST(VideoCache, AFileInPlaceOfTheFolderFailsEverySave) {
  TempDir tmp;
  write_file(tmp / "video_cache", "x");
  auto cache = VideoCache::create(app_on(tmp.path()));
  // Creation succeeds even though the folder cannot be made; the error only appears at the first
  // save.
  ASSERT_TRUE(cache.ok());
  auto saved = cache->save("k", {video("a")});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "Not a directory");
  EXPECT_EQ(read_file(tmp / "video_cache"), "x");
}

}  // namespace
}  // namespace vl
