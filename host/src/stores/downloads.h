// The records of finished downloads, kept in downloads.json in the application-data folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "framework/core/app_handle.h"
#include "src/stores/json_store.h"

namespace vl {

struct DownloadRecord {
  std::string video_id;
  std::string channel_id;
  std::string file_path;
  std::string downloaded_at;  // RFC 3339, UTC, "+00:00"

  friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;

  static constexpr auto json_fields() {
    return json::record<DownloadRecord>(
        "DownloadRecord", json::field("video_id", &DownloadRecord::video_id),
        json::field("channel_id", &DownloadRecord::channel_id),
        json::field("file_path", &DownloadRecord::file_path),
        json::field("downloaded_at", &DownloadRecord::downloaded_at));
  }
};

// Video id (the member name in the file) to record. Written in this map's (sorted) order.
using DownloadMap = std::map<std::string, DownloadRecord>;

// The file form of downloads.json: pretty, two-space indent, no line break at the end.
std::string download_map_pretty(const DownloadMap& records);
// Strict reading of the whole file text (a JSON object of records; whitespace may follow).
Result<DownloadMap> parse_download_map(std::string_view text);

// Holds only the file's path (and its process-wide lock and cache of the last parse); each change
// is one locked read-modify-write cycle. Movable and cheap to copy; start-up registers it as
// std::shared_ptr<DownloadsStore>.
class DownloadsStore {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "downloads";

  // Creates the application-data folder when missing; neither reads nor creates the file.
  static Result<DownloadsStore> create(const AppHandle& app);
  // A store on an explicit file (tests).
  explicit DownloadsStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_.path(); }

  // A missing file is an empty map; an empty, blank or invalid file is an error.
  Result<DownloadMap> load() const;
  // The same map without a copy: the file's cached parse, shared and immutable.
  Result<std::shared_ptr<const DownloadMap>> load_shared() const;
  Result<void> save(const DownloadMap& records) const;
  // Inserts or replaces the record under its own video id; the members of other videos with the
  // same file path go.
  Result<void> add_record(DownloadRecord record) const;
  // Takes out the member with the id, if any, and saves in either case.
  Result<void> remove_record(std::string_view video_id) const;
  // The stored file path, or none; the file itself is not checked.
  Result<std::optional<std::string>> get_file_path(std::string_view video_id) const;

 private:
  JsonFile file_;
};

}  // namespace vl
