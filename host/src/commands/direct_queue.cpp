// add_direct_to_queue: queues a video known only by its address, under its followed channel
// (following the channel first when needed) or under the ad-hoc channel.

#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/commands/video_info.h"
#include "src/downloads/download_core.h"
#include "src/downloads/download_names.h"
#include "src/loaders/rss_handler.h"
#include "src/stores/queue.h"
#include "src/stores/store.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

namespace {

struct ChannelRef {
  std::string id;
  std::string name;
};

// The followed channel that the video's record names under any of its addresses; otherwise the
// channel loaded from `channel_url` and followed now.
Result<ChannelRef> followed_channel(const ChannelStore& store, const YtDlpManager& ytdlp,
                                    const nlohmann::json& record, const std::string& channel_url) {
  VL_TRY_ASSIGN(auto channels, store.load_shared());
  if (const Channel* c = library::followed_channel_of(*channels, record, ytdlp.hosts()))
    return ChannelRef{c->id, c->title};
  // No handle: following sends no progress. The videos are not kept.
  VL_TRY_ASSIGN(auto loaded, load_channel_videos(channel_url, std::nullopt, ytdlp));
  VL_TRY(store.add(loaded.first));
  return ChannelRef{loaded.first.id, loaded.first.title};
}

}  // namespace

Answer add_direct_to_queue(const Call& call, const std::string& video_url) {
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  VL_TRY_ASSIGN(auto queue, need<QueueStore>(call));
  VL_TRY_ASSIGN(auto store, need<ChannelStore>(call));

  VL_TRY(ytdlp->ensure_ytdlp());
  std::string watch_url = media::watch_url_from_input(video_url, ytdlp->hosts());
  VL_TRY_ASSIGN(auto record, media::query_video_info(*ytdlp, watch_url));
  VL_TRY_ASSIGN(auto video, media::video_title_and_id(record));

  // The ad-hoc channel is shown under the name of its folder.
  ChannelRef channel{std::string(kAdHocChannelId), std::string(kAdHocFolderName)};
  if (auto channel_url = library::channel_url_from_info(record, ytdlp->hosts())) {
    VL_TRY_ASSIGN(channel, followed_channel(*store, *ytdlp, record, *channel_url));
  }

  VL_TRY(queue->add_item({.video_id = std::move(video.id),
                          .video_url = std::move(watch_url),
                          .video_title = std::move(video.title),
                          .channel_id = std::move(channel.id),
                          .channel_name = std::move(channel.name),
                          .status = DownloadStatus::Queued,
                          .progress = "Queued"}));
  call.app.emit(kQueueUpdatedEvent, "null");
  return std::string("null");
}

}  // namespace vl::commands
