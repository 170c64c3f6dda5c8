// The download queue, kept in queue.json in the application-data folder.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "framework/core/app_handle.h"
#include "src/stores/json_store.h"

namespace vl {

enum class DownloadStatus { Queued, Downloading, Completed, Failed };

}  // namespace vl

template <>
struct vl::json::Variants<vl::DownloadStatus> {
  static constexpr std::array<std::string_view, 4> names{"Queued", "Downloading", "Completed",
                                                         "Failed"};
};

namespace vl {

// "Queued", "Downloading", "Completed", "Failed".
std::string_view download_status_name(DownloadStatus status);

struct QueueItem {
  std::string video_id;
  std::string video_url;
  std::string video_title;
  std::string channel_id;
  std::string channel_name;
  DownloadStatus status = DownloadStatus::Queued;
  std::string progress;
  std::optional<std::string> error;
  std::optional<std::string> format_id;

  friend bool operator==(const QueueItem&, const QueueItem&) = default;

  static constexpr auto json_fields() {
    return json::record<QueueItem>(
        "QueueItem", json::field("video_id", &QueueItem::video_id),
        json::field("video_url", &QueueItem::video_url),
        json::field("video_title", &QueueItem::video_title),
        json::field("channel_id", &QueueItem::channel_id),
        json::field("channel_name", &QueueItem::channel_name),
        json::field("status", &QueueItem::status), json::field("progress", &QueueItem::progress),
        json::field("error", &QueueItem::error), json::field("format_id", &QueueItem::format_id));
  }
};

// The compact JSON array of items (get_queue's answer), keys in declared order.
std::string queue_items_compact(const std::vector<QueueItem>& items);
// The file form of queue.json: pretty, two-space indent, no line break at the end.
std::string queue_items_pretty(const std::vector<QueueItem>& items);
// Strict reading of a JSON array of items; the store itself reads leniently (see load()).
Result<std::vector<QueueItem>> parse_queue_items(std::string_view text);

// The queue's live state is held in memory, shared by every QueueStore of the same file in this
// process; queue.json follows it, always written whole and atomically: at once on every change
// of the item list or of a status, and within kProgressFlushDelay after a progress change (the
// progress of a download changes many times a second). A change made to the file by someone
// else is picked up at the next operation. Cheap to copy; start-up registers it as
// std::shared_ptr<QueueStore>.
class QueueStore {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "queue";

  static constexpr std::chrono::milliseconds kProgressFlushDelay{250};

  // Creates the application-data folder when missing; neither reads nor creates the file.
  static Result<QueueStore> create(const AppHandle& app);
  // A store on an explicit file (tests).
  explicit QueueStore(std::filesystem::path file);

  const std::filesystem::path& file() const;

  // Items in file order. A missing, blank or unparsable file reads as an empty queue; only an
  // open/read failure or invalid UTF-8 is an error. Before the first write over an unparsable
  // file, that file is moved aside to "queue.json.unreadable-<UTC time>" and one line is logged;
  // a write fails when it cannot be moved.
  Result<std::vector<QueueItem>> load() const;
  Result<void> save(const std::vector<QueueItem>& items) const;
  // Appends the item unless one with the same video id is stored, whatever its status.
  Result<void> add_item(QueueItem item) const;
  // The most recently added Queued item, or none.
  Result<std::optional<QueueItem>> next_queued() const;
  // First item with the id: Downloading, progress "Starting download...". No item: no write.
  Result<void> mark_started(std::string_view video_id) const;
  // Takes out every item with the id and saves (also when none was taken out).
  Result<void> remove_item(std::string_view video_id) const;
  // Items last added first.
  Result<std::vector<QueueItem>> list_newest_first() const;
  // First item with the id, only while it is Downloading (the run's own item: one removed and
  // added again meanwhile is Queued): without an error Completed/"Completed" (error kept); with
  // one Failed/"Failed" and the error text. Otherwise no write.
  Result<void> finish_item(std::string_view video_id, std::optional<std::string> error) const;
  // First item with the id, only while it is Downloading: progress becomes the output line, with
  // every "[download]" removed and the ends trimmed when the line holds that tag. Otherwise (no
  // item, or an item in another state) nothing is written. The file follows later (see above).
  Result<void> set_item_progress(std::string_view video_id, std::string_view line) const;
  // Items left Downloading by an earlier run go back to Queued ("Queued", no error); returns how
  // many did.
  Result<std::size_t> requeue_downloading() const;
  // Writes a pending progress change now.
  Result<void> flush() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vl
