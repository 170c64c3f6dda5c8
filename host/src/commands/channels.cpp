// Following, listing and unfollowing channels.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/loaders/rss_handler.h"
#include "src/stores/store.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

Answer add_channel(const Call& call, const std::string& url) {
  VL_TRY_ASSIGN(auto store, need<ChannelStore>(call));
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  // No handle: following a channel sends no progress. Its videos are not kept.
  std::string channel_id;
  VL_TRY_ASSIGN(auto loaded, load_channel_videos(url, std::nullopt, *ytdlp, &channel_id));
  // A channel followed already, under whatever address, keeps its one record.
  VL_TRY_ASSIGN(auto channels, store->load_shared());
  if (const Channel* c = library::followed_channel_at(*channels, url, channel_id, ytdlp->hosts()))
    return library::record_json(*c);
  return library::follow(*store, loaded.first);
}

Answer get_channels(const Call& call) {
  VL_TRY_ASSIGN(auto store, need<ChannelStore>(call));
  return library::list_followed(*store);
}

Answer remove_channel(const Call& call, const std::string& id) {
  VL_TRY_ASSIGN(auto store, need<ChannelStore>(call));
  return library::unfollow(*store, id);
}

}  // namespace vl::commands
