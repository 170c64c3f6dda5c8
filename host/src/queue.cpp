/*
 * Keeps the download queue as one JSON list in a file, with new items appended at the end. A
 * change holds the file lock while it reads the list, edits it in memory and writes it back, so
 * that concurrent changes do not undo each other; plain reads take no lock here. An item is added,
 * marked as started, given progress lines and finished, and is found by its video id at each step.
 */
#include "src/queue.h"

#include <algorithm>

#include "base/utf8.h"

namespace vl {

// The enumerator's number is the index, so the names must stand in the order of the enum.
std::string_view download_status_name(DownloadStatus status) {
  return json::Variants<DownloadStatus>::names[static_cast<std::size_t>(status)];
}

std::string queue_items_compact(const std::vector<QueueItem>& items) {
  return json::to_string(items);
}

std::string queue_items_pretty(const std::vector<QueueItem>& items) {
  return json::to_string_pretty(items);
}

Result<std::vector<QueueItem>> parse_queue_items(std::string_view text) {
  return json::parse<std::vector<QueueItem>>(text);
}

Result<QueueStore> QueueStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "queue.json"));
  return QueueStore(std::move(file));
}

QueueStore::QueueStore(std::filesystem::path file) : file_(std::move(file)) {}

namespace {

// Blank or unparsable content reads as an empty queue; only I/O and UTF-8 faults are errors.
Result<std::vector<QueueItem>> read_items(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text) return std::vector<QueueItem>();
  std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::vector<QueueItem>();
  auto items = parse_queue_items(trimmed);
  if (!items) return std::vector<QueueItem>();
  return std::move(items).value();
}

// The pointer refers into `items` and must not be used after the vector grows or loses elements.
QueueItem* find_first(std::vector<QueueItem>& items, std::string_view video_id) {
  for (auto& item : items)
    if (item.video_id == video_id) return &item;
  return nullptr;
}

// Cuts out every tag and trims the rest: "[download]  42.0% of 10MiB" becomes "42.0% of 10MiB". A
// line without the tag is returned untouched, spaces included.
std::string progress_from_line(std::string_view line) {
  constexpr std::string_view kTag = "[download]";
  if (line.find(kTag) == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size());
  for (std::size_t pos = 0;;) {
    std::size_t hit = line.find(kTag, pos);
    if (hit == std::string_view::npos) {
      out.append(line.substr(pos));
      break;
    }
    out.append(line.substr(pos, hit - pos));
    pos = hit + kTag.size();
  }
  // Trimming needs valid text; a line with bad bytes is repaired first, as the file would be.
  if (!utf8::is_valid(out)) out = utf8::to_valid_lossy(out);
  return std::string(utf8::trim(out));
}

}  // namespace

Result<std::vector<QueueItem>> QueueStore::load() const { return read_items(file_); }

// Replaces the whole list without reading it, so a list loaded earlier and saved here overwrites
// any change made in between.
Result<void> QueueStore::save(const std::vector<QueueItem>& items) const {
  auto guard = file_.lock();
  return file_.replace(queue_items_pretty(items));
}

Result<void> QueueStore::add_item(QueueItem item) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto items, read_items(file_));
  // The stored item stays as it is whatever its status, so a finished video must be removed before
  // it can be added again.
  if (find_first(items, item.video_id)) return ok();
  items.push_back(std::move(item));
  return file_.replace(queue_items_pretty(items));
}

Result<std::optional<QueueItem>> QueueStore::next_queued() const {
  VL_TRY_ASSIGN(auto items, load());
  // Searches from the end: with A and then B queued, B is returned first. The item keeps its
  // Queued status in the file until another call changes it.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->status == DownloadStatus::Queued) return std::optional<QueueItem>(std::move(*it));
  return std::optional<QueueItem>();
}

Result<void> QueueStore::mark_started(std::string_view video_id) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto items, read_items(file_));
  QueueItem* item = find_first(items, video_id);
  if (!item) return ok();
  item->status = DownloadStatus::Downloading;
  item->progress = "Starting download...";
  return file_.replace(queue_items_pretty(items));
}

Result<void> QueueStore::remove_item(std::string_view video_id) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto items, read_items(file_));
  // Takes out every item with the id, not just the first, and the file is written even when none
  // matched.
  std::erase_if(items, [&](const QueueItem& i) { return i.video_id == video_id; });
  return file_.replace(queue_items_pretty(items));
}

Result<std::vector<QueueItem>> QueueStore::list_newest_first() const {
  VL_TRY_ASSIGN(auto items, load());
  std::reverse(items.begin(), items.end());
  return items;
}

Result<void> QueueStore::finish_item(std::string_view video_id,
                                     std::optional<std::string> error) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto items, read_items(file_));
  QueueItem* item = find_first(items, video_id);
  if (!item) return ok();
  // The presence of `error` alone decides the outcome, so an empty text still means failure.
  if (error) {
    item->status = DownloadStatus::Failed;
    item->progress = "Failed";
    item->error = std::move(error);
  } else {
    item->status = DownloadStatus::Completed;
    item->progress = "Completed";
  }
  return file_.replace(queue_items_pretty(items));
}

Result<void> QueueStore::set_item_progress(std::string_view video_id, std::string_view line) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto items, read_items(file_));
  QueueItem* item = find_first(items, video_id);
  // Lines that arrive after finish_item must not replace its "Completed" or "Failed" text.
  if (!item || item->status != DownloadStatus::Downloading) return ok();
  item->progress = progress_from_line(line);
  return file_.replace(queue_items_pretty(items));
}

}  // namespace vl
