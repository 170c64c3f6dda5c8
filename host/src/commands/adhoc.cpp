// The downloads filed under the ad-hoc channel, as videos, newest download first.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/stores/downloads.h"
#include "src/stores/settings.h"
#include "src/tools/service_hosts.h"

namespace vl::commands {

namespace {

constexpr std::string_view kAdhocChannelId = "adhoc";

// Whether the file system can report anything at `path` (a folder counts).
bool path_present(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

Answer get_adhoc_downloads(const Call& call) {
  VL_TRY_ASSIGN(auto downloads, need<DownloadsStore>(call));
  VL_TRY(need<SettingsStore>(call));
  VL_TRY_ASSIGN(auto records, downloads->load_shared());

  const ServiceHosts& hosts = service_hosts();
  std::vector<Video> videos;
  for (const auto& [id, record] : *records) {
    if (record.channel_id != kAdhocChannelId) continue;
    // A file deleted outside the application just drops out; its record stays.
    if (!path_present(record.file_path)) continue;
    Video v;
    v.id = record.video_id;
    v.title = library::download_title(record.file_path);
    v.link = hosts.watch_url(record.video_id);
    v.pub_date = record.downloaded_at;
    v.metadata_checked = true;
    v.thumbnail = hosts.thumbnail_url(record.video_id);
    videos.push_back(std::move(v));
  }
  library::sort_videos_newest_first(videos);
  return library::videos_json(videos);
}

}  // namespace vl::commands
