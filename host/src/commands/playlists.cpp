// Following, listing and unfollowing playlists.

#include <string>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/loaders/rss_handler.h"
#include "src/stores/playlist_store.h"
#include "src/tools/ytdlp.h"

namespace vl::commands {

using library::need_state;

Answer add_playlist(const AppHandle& app, const std::string& url) {
  VL_TRY_ASSIGN(auto store, need_state<PlaylistStore>(app, "playlistStore", "add_playlist"));
  VL_TRY_ASSIGN(auto ytdlp, need_state<YtDlpManager>(app, "ytdlp", "add_playlist"));
  // Only the record is kept; its video_count is all that remains of the list.
  VL_TRY_ASSIGN(auto loaded, load_playlist_videos(url, *ytdlp));
  return library::follow(*store, loaded.first);
}

Answer get_playlists(const AppHandle& app) {
  VL_TRY_ASSIGN(auto store, need_state<PlaylistStore>(app, "playlistStore", "get_playlists"));
  return library::list_followed(*store);
}

Answer remove_playlist(const AppHandle& app, const std::string& id) {
  VL_TRY_ASSIGN(auto store, need_state<PlaylistStore>(app, "playlistStore", "remove_playlist"));
  return library::unfollow(*store, id);
}

}  // namespace vl::commands
