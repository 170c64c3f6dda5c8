// download_video_direct: downloads a video known only by its address into "Ad-hoc downloads",
// now, through the shared download core.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/commands/video_info.h"
#include "src/downloads/download_core.h"
#include "src/downloads/download_names.h"
#include "src/stores/settings.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

Answer download_video_direct(const Call& call, const std::string& video_url) {
  VL_TRY_ASSIGN(auto services, DownloadServices::from_app(call.app));
  VL_TRY_ASSIGN(auto settings, need<SettingsStore>(call));
  VL_TRY_ASSIGN(auto directory, checked_download_directory(*settings));
  // yt-dlp is needed for the information query, before anything is created on disk.
  VL_TRY(services.ytdlp->ensure_ytdlp());
  std::string watch_url = media::watch_url_from_input(video_url, services.ytdlp->hosts());
  VL_TRY_ASSIGN(auto record, media::query_video_info(*services.ytdlp, watch_url));
  VL_TRY_ASSIGN(auto video, media::video_title_and_id(record));

  DownloadRequest request;
  request.video_id = std::move(video.id);
  request.video_url = std::move(watch_url);
  request.title = std::move(video.title);
  request.record_channel_id = std::string(kAdHocChannelId);
  request.folder_name = std::string(kAdHocFolderName);
  request.reader = OutputReader::Plain;
  request.texts = FailureTexts::Direct;
  request.pause = std::chrono::seconds(1);
  request.ensure_ytdlp = false;
  VL_TRY(run_download(services, directory, request));
  return std::string("null");
}

}  // namespace vl::commands
