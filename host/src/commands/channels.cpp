// Following, listing and unfollowing channels.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/loaders/rss_handler.h"
#include "src/stores/store.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

using library::need_state;

Answer add_channel(const AppHandle& app, const std::string& url) {
  VL_TRY_ASSIGN(auto store, need_state<ChannelStore>(app, "store", "add_channel"));
  VL_TRY_ASSIGN(auto ytdlp, need_state<YtDlpManager>(app, "ytdlp", "add_channel"));
  // No handle: following a channel sends no progress. Its videos are not kept.
  VL_TRY_ASSIGN(auto loaded, load_channel_videos(url, std::nullopt, *ytdlp));
  return library::follow(*store, loaded.first);
}

Answer get_channels(const AppHandle& app) {
  VL_TRY_ASSIGN(auto store, need_state<ChannelStore>(app, "store", "get_channels"));
  return library::list_followed(*store);
}

Answer remove_channel(const AppHandle& app, const std::string& id) {
  VL_TRY_ASSIGN(auto store, need_state<ChannelStore>(app, "store", "remove_channel"));
  return library::unfollow(*store, id);
}

}  // namespace vl::commands
