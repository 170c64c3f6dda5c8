// The queue's live state in memory and queue.json following it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/stores/queue.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

// These tests pin down how the store's items in memory and the JSON file behind them stay in step.
// Progress text shows in memory at once and reaches the file after a delay, while status changes
// and removals are in the file when the call returns. Each test builds items with the helper below
// and compares what a store answers with what the file holds.
QueueItem item(std::string id, DownloadStatus status = DownloadStatus::Queued) {
  return QueueItem{.video_id = id,
                   .video_url = "u",
                   .video_title = "T",
                   .channel_id = "c",
                   .channel_name = "C",
                   .status = status,
                   .progress = "Queued"};
}

// The progress text in queue.json of the first item, as another process would read it.
std::string progress_on_disk(const fs::path& file) {
  auto text = test_support::read_file(file);
  // Parsing an empty text would throw; answering "" lets a polling caller simply try again. The
  // file must otherwise hold at least one item.
  if (text.empty()) return "";
  return nlohmann::json::parse(text)[0]["progress"];
}

TEST(QueueLive, ProgressAtOnceInMemoryAndSoonOnDiskStatusAtOnceOnDisk) {
  test_support::TempDir tmp;
  fs::path file = tmp / "queue.json";
  QueueStore store(file);
  ASSERT_TRUE(store.add_item(item("a")).ok());
  ASSERT_TRUE(store.mark_started("a").ok());
  EXPECT_EQ(progress_on_disk(file), "Starting download...");  // a status change: at once

  ASSERT_TRUE(store.set_item_progress("a", "[download] 5%").ok());
  // The "[download] " prefix is dropped on the way in: "[download] 5%" is kept as "5%".
  EXPECT_EQ(store.load()->at(0).progress, "5%");
  QueueStore other(file);  // another store of the same file sees the live state
  EXPECT_EQ(other.list_newest_first()->at(0).progress, "5%");
  EXPECT_TRUE(eventually([&] { return progress_on_disk(file) == "5%"; }, 5s));

  // Leaves 6% waiting to be written, so that finishing the item has to win over it.
  ASSERT_TRUE(store.set_item_progress("a", "[download] 6%").ok());
  ASSERT_TRUE(store.finish_item("a", std::nullopt).ok());
  EXPECT_EQ(progress_on_disk(file), "Completed");
  // A late line changes nothing once the item is done.
  ASSERT_TRUE(store.set_item_progress("a", "[download] 7%").ok());
  EXPECT_EQ(store.load()->at(0).progress, "Completed");
  // Waits past the flush delay: checked sooner, a late write of 6% or 7% would go unnoticed.
  std::this_thread::sleep_for(QueueStore::kProgressFlushDelay + 100ms);
  EXPECT_EQ(progress_on_disk(file), "Completed");
}

TEST(QueueLive, PendingProgressIsWrittenWhenTheLastStoreGoesAndRemovedItemsStayGone) {
  test_support::TempDir tmp;
  fs::path file = tmp / "queue.json";
  {
    QueueStore store(file);
    ASSERT_TRUE(store.save({item("a", DownloadStatus::Downloading), item("b")}).ok());
    ASSERT_TRUE(store.set_item_progress("a", "line").ok());
    ASSERT_TRUE(store.remove_item("b").ok());  // writes the pending progress with it
    // Set after the removal's write, so only the store's end at the closing brace is left to write
    // "last"; the check below does not poll.
    ASSERT_TRUE(store.set_item_progress("a", "last").ok());
  }
  EXPECT_EQ(progress_on_disk(file), "last");
  QueueStore store(file);
  ASSERT_TRUE(store.remove_item("a").ok());
  // Progress for an item that is gone succeeds without bringing it back.
  ASSERT_TRUE(store.set_item_progress("a", "again").ok());
  EXPECT_TRUE(store.load()->empty());
  EXPECT_EQ(test_support::read_file(file), "[]");
}

TEST(QueueLive, AChangeOfTheFileBySomeoneElseIsReadAgain) {
  test_support::TempDir tmp;
  fs::path file = tmp / "queue.json";
  QueueStore store(file);
  ASSERT_TRUE(store.add_item(item("a")).ok());
  test_support::write_file(file, queue_items_pretty({item("x"), item("y")}));
  auto items = store.list_newest_first();
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 2u);
  // The file lists the oldest first, so y, written last, is answered first.
  EXPECT_EQ(items->at(0).video_id, "y");
}

TEST(QueueLive, RequeueDownloading) {
  test_support::TempDir tmp;
  QueueStore store(tmp / "queue.json");
  QueueItem stale = item("s", DownloadStatus::Downloading);
  stale.progress = "[download] 3%";
  stale.error = "old";
  ASSERT_TRUE(store.save({stale, item("d", DownloadStatus::Completed)}).ok());
  // The result counts the items put back: 1 of the 2 here, as the completed one is left alone.
  EXPECT_EQ(*store.requeue_downloading(), 1u);
  auto s = store.load()->at(0);
  EXPECT_EQ(s.status, DownloadStatus::Queued);
  EXPECT_EQ(s.progress, "Queued");
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(store.load()->at(1).status, DownloadStatus::Completed);
  EXPECT_EQ(*store.requeue_downloading(), 0u);
  EXPECT_EQ(QueueStore(tmp / "queue.json").load()->at(0).status, DownloadStatus::Queued);
}

}  // namespace
}  // namespace vl::dl_test
