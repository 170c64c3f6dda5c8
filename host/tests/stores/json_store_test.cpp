/*
 * Tests the file layer under the JSON stores: one lock per file, whole-file reads, and replacement
 * that either takes full effect or leaves the old content. The plain cases use JsonFile alone. The
 * full-disk cases go through DownloadsStore and QueueStore, first with a write hook that simulates
 * running out of space and then with a small real file system. Both compare file contents and
 * folder listings before and after, so a damaged file or a stray temporary would show.
 */
#include "src/stores/json_store.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "src/stores/downloads.h"
#include "src/stores/queue.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(JsonFile, OneLockPerFileWhateverThePathSpelling) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "d");
  std::filesystem::create_directory_symlink(tmp / "d", tmp / "link");
  // queue.json is not created in this test, so paths must resolve to the same lock even while the
  // file is missing. Holding the returned pointer keeps the mutex alive, which makes the address
  // comparisons below meaningful.
  auto lock = file_lock(tmp / "d" / "queue.json");
  EXPECT_EQ(file_lock(tmp / "d" / ".." / "d" / "queue.json"), lock);
  EXPECT_EQ(file_lock(tmp / "link" / "queue.json"), lock);
  EXPECT_EQ(JsonFile(tmp / "d/./queue.json").lock().mutex(), lock.get());
  EXPECT_NE(file_lock(tmp / "d" / "other.json"), lock);
}

TEST(JsonFile, ReadAndReplace) {
  TempDir tmp;
  JsonFile f(tmp / "a.json");
  // A missing file reads as nullopt, while an empty file further down reads as an empty string;
  // callers can tell the two apart.
  EXPECT_EQ(f.read().value(), std::nullopt);
  ASSERT_TRUE(f.replace("first").ok());
  ASSERT_TRUE(f.replace("second, longer").ok());
  EXPECT_EQ(f.read().value(), std::optional<std::string>("second, longer"));
  ASSERT_TRUE(f.replace("").ok());
  EXPECT_EQ(f.read().value(), std::optional<std::string>(""));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"a.json"});  // no temporary left
}

TEST(JsonFile, ReplaceKeepsPermissions) {
  TempDir tmp;
  write_file(tmp / "a.json", "x");
  // Mode 0600 is narrower than what a new file normally gets, so it survives only if the
  // replacement takes over the old file's mode.
  std::filesystem::permissions(tmp / "a.json", std::filesystem::perms(0600));
  ASSERT_TRUE(JsonFile(tmp / "a.json").replace("y").ok());
  EXPECT_EQ(std::filesystem::status(tmp / "a.json").permissions(), std::filesystem::perms(0600));
}

TEST(JsonFile, ReadAndWriteErrorsCarryTheSystemText) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  std::filesystem::create_directory(tmp / "dir");
  EXPECT_EQ(JsonFile(tmp / "dir").read().error().message(), "Is a directory");
  EXPECT_EQ(JsonFile(tmp / "file" / "a.json").replace("x").error().message(), "Not a directory");
  // Replacing a path that is a directory must fail and leave the directory in place, as the last
  // check confirms.
  EXPECT_EQ(JsonFile(tmp / "dir").replace("x").error().message(), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir"));
}

// Leaves error and format_id at their defaults; the id is the only part that varies between items.
QueueItem queued(std::string id) {
  return QueueItem{.video_id = id,
                   .video_url = "u",
                   .video_title = "t",
                   .channel_id = "c",
                   .channel_name = "n",
                   .status = DownloadStatus::Queued,
                   .progress = "Queued"};
}

// Stops the injected failure when the test ends, however it ends.
struct WriteHookGuard {
  // The hook is global to the process, so it must be cleared before other tests write files. A
  // guard does this even when a failed ASSERT returns early.
  explicit WriteHookGuard(WriteFn fn) { set_write_hook_for_tests(std::move(fn)); }
  ~WriteHookGuard() { set_write_hook_for_tests(nullptr); }
};

// A disk that fills up part-way through the write: the change fails with the system's text, the
// old file is intact and no temporary file is left behind.
TEST(JsonFile, FullDiskLeavesTheOldFileIntact) {
  TempDir tmp;
  DownloadsStore downloads(tmp / "downloads.json");
  QueueStore queue(tmp / "queue.json");
  ASSERT_TRUE(downloads.add_record({"a", "c", "/a", "t"}).ok());
  ASSERT_TRUE(queue.add_item(queued("a")).ok());
  const std::string old_downloads = read_file(tmp / "downloads.json");
  const std::string old_queue = read_file(tmp / "queue.json");
  {
    // Declared before the guard, so it is destroyed after it: the hook holds a reference to this
    // variable.
    std::size_t budget = 10;  // bytes that still fit
    // Imitates a disk with little room. With 10 bytes left, a longer write is cut to 10 and
    // reported as a short write; the writer then has to call again for the rest and gets ENOSPC.
    // This covers a failure after part of the new content is already out.
    WriteHookGuard hook([&](int fd, const void* data, std::size_t size) -> ssize_t {
      if (budget == 0) {
        errno = ENOSPC;
        return -1;
      }
      std::size_t n = std::min(size, budget);
      budget -= n;
      return ::write(fd, data, n);
    });
    auto added = downloads.add_record({"b", "c", "/b", "t"});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message(), "No space left on device");
    // From here even the first write of the queue file fails, the other extreme to the partial
    // write above.
    budget = 0;
    auto added_item = queue.add_item(queued("b"));
    ASSERT_FALSE(added_item.ok());
    EXPECT_EQ(added_item.error().message(), "No space left on device");
  }
  // Checked outside the block, with the hook gone and both failed changes finished.
  EXPECT_EQ(read_file(tmp / "downloads.json"), old_downloads);
  EXPECT_EQ(read_file(tmp / "queue.json"), old_queue);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"downloads.json", "queue.json"}));
  EXPECT_EQ(queue.load().value().size(), 1u);
}

// The same on a real file system that is full, when this machine lets us mount one.
TEST(JsonFile, FullTmpfsLeavesTheOldFileIntact) {
  TempDir tmp;
  auto mnt = tmp / "mnt";
  std::filesystem::create_directory(mnt);
  // Mounting needs privileges that many test environments lack, so a refusal skips the test
  // instead of failing it.
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount tmpfs here";
  // Declared after tmp, so it unmounts before the temporary folder is removed. MNT_DETACH detaches
  // the mount even if something in it is still open.
  struct Unmount {
    std::filesystem::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};

  DownloadsStore store(mnt / "downloads.json");
  ASSERT_TRUE(store.add_record({"a", "c", "/a", "t"}).ok());
  const std::string before = read_file(mnt / "downloads.json");
  // The 64 KiB path alone exceeds the 16 KiB file system, while the first small record fits.
  auto added = store.add_record({"b", "c", std::string(64 * 1024, 'p'), "t"});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message(), "No space left on device");
  EXPECT_EQ(read_file(mnt / "downloads.json"), before);
  EXPECT_EQ(names_in(mnt), std::vector<std::string>{"downloads.json"});
  EXPECT_EQ(store.get_file_path("a").value(), std::optional<std::string>("/a"));
}

}  // namespace
}  // namespace vl
