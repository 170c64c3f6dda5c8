/*
 * Keeps a map from video id to download record in a JSON file. A change holds the file lock while
 * it gets the current map, edits a copy and writes that copy together with its text; plain reads
 * take no lock here.
 */
#include "src/stores/downloads.h"

namespace vl {

std::string download_map_pretty(const DownloadMap& records) {
  return json::to_string_pretty(records);
}

Result<DownloadMap> parse_download_map(std::string_view text) {
  return json::parse<DownloadMap>(text);
}

Result<DownloadsStore> DownloadsStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "downloads.json"));
  return DownloadsStore(std::move(file));
}

DownloadsStore::DownloadsStore(std::filesystem::path file) : file_(std::move(file)) {}

Result<DownloadMap> DownloadsStore::load() const { return read_json<DownloadMap>(file_); }

Result<std::shared_ptr<const DownloadMap>> DownloadsStore::load_shared() const {
  return read_json_shared<DownloadMap>(file_);
}

Result<void> DownloadsStore::save(const DownloadMap& records) const {
  auto guard = file_.lock();
  return write_json(file_, records, download_map_pretty(records));
}

Result<void> DownloadsStore::add_record(DownloadRecord record) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto stored, read_json_shared<DownloadMap>(file_));
  // The shared map is immutable and other readers may hold it, so the edit is made on a copy.
  DownloadMap map = *stored;
  // A path belongs to one video: another's record of it is stale (that file was deleted and
  // its name taken again).
  std::erase_if(map, [&](const auto& member) {
    // If A holds a path and B is now recorded with it, A's record goes; B's own earlier record is
    // left for the assignment below to replace.
    return member.first != record.video_id && member.second.file_path == record.file_path;
  });
  // The key needs its own copy, because the record holding it is moved from in the next call.
  std::string key = record.video_id;
  map.insert_or_assign(std::move(key), std::move(record));
  // The text must be built before the map is moved away.
  std::string text = download_map_pretty(map);
  return write_json(file_, std::move(map), text);
}

Result<void> DownloadsStore::remove_record(std::string_view video_id) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto stored, read_json_shared<DownloadMap>(file_));
  DownloadMap map = *stored;
  auto it = map.find(std::string(video_id));
  if (it != map.end()) map.erase(it);
  std::string text = download_map_pretty(map);
  return write_json(file_, std::move(map), text);
}

Result<std::optional<std::string>> DownloadsStore::get_file_path(std::string_view video_id) const {
  VL_TRY_ASSIGN(auto map, load_shared());
  auto it = map->find(std::string(video_id));
  if (it == map->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second.file_path);
}

}  // namespace vl
