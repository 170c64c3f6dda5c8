// Following, listing and unfollowing playlists.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/loaders/rss_handler.h"
#include "src/stores/playlist_store.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

Answer add_playlist(const Call& call, const std::string& url) {
  VL_TRY_ASSIGN(auto store, need<PlaylistStore>(call));
  VL_TRY_ASSIGN(auto ytdlp, need<YtDlpManager>(call));
  // Only the record is kept; its video_count is all that remains of the list.
  VL_TRY_ASSIGN(auto loaded, load_playlist_videos(url, *ytdlp));
  return library::follow(*store, loaded.first);
}

Answer get_playlists(const Call& call) {
  VL_TRY_ASSIGN(auto store, need<PlaylistStore>(call));
  return library::list_followed(*store);
}

Answer remove_playlist(const Call& call, const std::string& id) {
  VL_TRY_ASSIGN(auto store, need<PlaylistStore>(call));
  return library::unfollow(*store, id);
}

}  // namespace vl::commands
