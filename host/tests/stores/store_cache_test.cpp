// A store reuses its last parse while the file is unchanged; no change, by this process or by
// hand, is ever missed.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/stores/downloads.h"
#include "src/stores/settings.h"
#include "src/stores/store.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim;
}

void set_mtime(const fs::path& p, struct timespec t) {
  struct timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Rewrites the file in place (same inode) with text of the same length.
void overwrite_in_place(const fs::path& p, const std::string& text) {
  ASSERT_EQ(read_file(p).size(), text.size());
  std::FILE* f = std::fopen(p.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

const char* kSettingsA = "{\"download_directory\":\"/a\",\"enable_quality_selection\":false}";
const char* kSettingsB = "{\"download_directory\":\"/b\",\"enable_quality_selection\":true} ";

TEST(StoreCache, UnchangedStampReusesTheParseAndAnyStampChangeRereads) {
  TempDir tmp;
  auto path = tmp / "settings.json";
  write_file(path, kSettingsA);
  struct timespec old = mtime_of(path);
  old.tv_sec -= 10;  // well past the clock's resolution
  set_mtime(path, old);
  SettingsStore store(path);
  EXPECT_EQ(store.load().value().download_directory, "/a");

  // Same inode, size and time to the nanosecond: the earlier parse stands.
  overwrite_in_place(path, kSettingsB);
  set_mtime(path, old);
  EXPECT_EQ(store.load().value().download_directory, "/a");

  // One nanosecond later is a change.
  old.tv_nsec = (old.tv_nsec + 1) % 1'000'000'000;
  set_mtime(path, old);
  EXPECT_EQ(store.load().value().download_directory, "/b");
  EXPECT_TRUE(store.load().value().enable_quality_selection);
}

// An edit in place within the clock's resolution of the last parse can keep the stamp; the
// content is compared before the parse is reused.
TEST(StoreCache, SameStampRightAfterAParseIsCheckedByContent) {
  TempDir tmp;
  auto path = tmp / "settings.json";
  write_file(path, kSettingsA);
  SettingsStore store(path);
  EXPECT_EQ(store.load().value().download_directory, "/a");
  struct timespec t = mtime_of(path);
  overwrite_in_place(path, kSettingsB);
  set_mtime(path, t);
  EXPECT_EQ(store.load().value().download_directory, "/b");

  // The same after a write of this process.
  ASSERT_TRUE(store.set_download_directory("/c").ok());
  EXPECT_EQ(store.load().value().download_directory, "/c");
  std::string text = read_file(path);
  t = mtime_of(path);
  text.replace(text.find("/c"), 2, "/d");
  overwrite_in_place(path, text);
  set_mtime(path, t);
  EXPECT_EQ(store.load().value().download_directory, "/d");
}

TEST(StoreCache, HandEditsAndOtherStoresOnTheFileAreSeen) {
  TempDir tmp;
  auto path = tmp / "downloads.json";
  DownloadsStore one(path);
  DownloadsStore two(tmp / "." / "downloads.json");  // another object, another spelling
  ASSERT_TRUE(one.add_record({"a", "c", "/a", "t"}).ok());
  EXPECT_EQ(two.get_file_path("a").value(), std::optional<std::string>("/a"));
  ASSERT_TRUE(two.add_record({"b", "c", "/b", "t"}).ok());
  EXPECT_EQ(one.get_file_path("b").value(), std::optional<std::string>("/b"));
  ASSERT_TRUE(one.remove_record("a").ok());
  EXPECT_EQ(two.get_file_path("a").value(), std::nullopt);

  // An editor that saves by renaming a new file into place.
  write_file(tmp / "edited",
             "{\"z\":{\"video_id\":\"z\",\"channel_id\":\"c\",\"file_path\":\"/z\","
             "\"downloaded_at\":\"t\"}}");
  fs::rename(tmp / "edited", path);
  EXPECT_EQ(one.get_file_path("z").value(), std::optional<std::string>("/z"));
  EXPECT_EQ(one.get_file_path("b").value(), std::nullopt);
  // A file that becomes unreadable is an error, not the old parse; a removed one is empty.
  write_file(path, "{");
  EXPECT_FALSE(one.load().ok());
  fs::remove(path);
  EXPECT_TRUE(one.load().value().empty());
}

TEST(StoreCache, AFailedWriteLeavesNoStaleParse) {
  TempDir tmp;
  ChannelStore store(tmp / "channels.json");
  ASSERT_TRUE(store.add(Channel{"c1", "T", "u", std::nullopt, std::nullopt}).ok());
  {
    WriteFn full = [](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    set_write_hook_for_tests(full);
    EXPECT_FALSE(store.add(Channel{"c2", "T", "u", std::nullopt, std::nullopt}).ok());
    set_write_hook_for_tests(nullptr);
  }
  auto list = store.load().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "c1");
}

// A list handed out without a copy is the one parse every reader shares, and a later change
// never alters it: the change brings a new list.
TEST(StoreCache, SharedListsStayAsHandedOut) {
  TempDir tmp;
  ChannelStore channels(tmp / "channels.json");
  DownloadsStore downloads(tmp / "downloads.json");
  ASSERT_TRUE(channels.add(Channel{"c1", "T", "u", std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(downloads.add_record({"v1", "adhoc", "/a.mp4", "2024-01-01T00:00:00+00:00"}).ok());

  auto list = channels.load_shared().value();
  auto map = downloads.load_shared().value();
  EXPECT_EQ(channels.load_shared().value(), list);
  EXPECT_EQ(ChannelStore(tmp / "channels.json").load_shared().value(), list);
  EXPECT_EQ(downloads.load_shared().value(), map);

  ASSERT_TRUE(channels.add(Channel{"c2", "T", "u", std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(downloads.remove_record("v1").ok());
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(channels.load_shared().value()->size(), 2u);
  EXPECT_TRUE(downloads.load_shared().value()->empty());
}

}  // namespace
}  // namespace vl
