// The queue commands (add_to_queue, get_queue, remove_from_queue), the immediate download
// (download_video) and cancel_download.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/downloads/active_downloads.h"
#include "src/downloads/download_core.h"
#include "src/downloads/download_names.h"
#include "src/stores/queue.h"
#include "src/stores/settings.h"

namespace vl::commands {

// The item starts as Queued, and a failed add returns its error before the event below, so the
// page hears only of changes that were stored. The event carries no data: a listener that wants
// the new list has to ask for it, as through get_queue.
Answer add_to_queue(const Call& call, const std::string& video_id, const std::string& video_url,
                    const std::string& video_title, const std::string& channel_id,
                    const std::string& channel_name, const std::optional<std::string>& format_id) {
  VL_TRY_ASSIGN(auto queue, need<QueueStore>(call));
  VL_TRY(queue->add_item({.video_id = video_id,
                          .video_url = video_url,
                          .video_title = video_title,
                          .channel_id = channel_id,
                          .channel_name = channel_name,
                          .status = DownloadStatus::Queued,
                          .progress = "Queued",
                          .format_id = format_id}));
  call.app.emit(kQueueUpdatedEvent, "null");
  return std::string("null");
}

Answer get_queue(const Call& call) {
  VL_TRY_ASSIGN(auto queue, need<QueueStore>(call));
  VL_TRY_ASSIGN(auto items, queue->list_newest_first());
  return queue_items_compact(items);
}

// Stops a running download first and deletes the item afterwards. An id that is not in the list
// skips the loop's work, and remove_item alone decides the answer.
Answer remove_from_queue(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto queue, need<QueueStore>(call));
  VL_TRY_ASSIGN(auto active, need<ActiveDownloads>(call));
  VL_TRY_ASSIGN(auto items, queue->list_newest_first());
  for (const auto& item : items) {
    if (item.video_id != video_id) continue;
    // An item left Downloading by an earlier run has no entry: nothing to stop.
    if (item.status == DownloadStatus::Downloading) {
      // Taking the handle out of the map shares ownership of its control, so the control stays
      // valid here even if the download ends meanwhile; cancel() then sends no kill.
      if (auto handle = active->remove(video_id); handle && handle->control)
        handle->control->cancel();
    }
    break;
  }
  VL_TRY(queue->remove_item(video_id));
  call.app.emit(kQueueUpdatedEvent, "null");
  return std::string("null");
}

// Goes by the map of running downloads alone and leaves the queue's items untouched. The first
// cancel takes the entry out, so a second one answers "Download not found" unless the video was
// registered again in between.
Answer cancel_download(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto active, need<ActiveDownloads>(call));
  auto handle = active->remove(video_id);
  if (!handle) return Error("Download not found");
  if (handle->control) handle->control->cancel();
  return std::string("null");
}

// Answers only once the whole download has ended. run_download registers it under the video id,
// which is how cancel_download can reach it meanwhile.
Answer download_video(const Call& call, const std::string& video_url, const std::string& format_id,
                      const std::string& video_id, const std::string& channel_id,
                      const std::string& channel_name, const std::string& video_title) {
  VL_TRY_ASSIGN(auto settings, need<SettingsStore>(call));
  VL_TRY_ASSIGN(auto directory, checked_download_directory(*settings));
  VL_TRY_ASSIGN(auto services, DownloadServices::from_app(call.app));
  DownloadRequest request;
  request.video_id = video_id;
  request.video_url = video_url;
  request.title = video_title;
  request.format_id = format_id;
  request.record_channel_id = channel_id;
  // Always the channel's own folder, whatever the channel id says.
  request.folder_name = channel_folder_name(channel_name);
  // With this reader the output lines go out as progress events only; no queue item is updated
  // from them.
  request.reader = OutputReader::Plain;
  request.texts = FailureTexts::Standard;
  // Waited after yt-dlp has exited and before its file is looked for.
  request.pause = std::chrono::seconds(1);
  request.warn_incompatible_extension = true;
  VL_TRY(run_download(services, directory, request));
  return std::string("null");
}

}  // namespace vl::commands
